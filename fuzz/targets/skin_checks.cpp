// The kept checks of skin files (skin-checks.json in the cache folder), as a start reads them:
// whatever the file holds, a check it yields names a file of the skins folder, a valid id and
// a printable name, which is all a start takes from it unread.
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "skins/catalog.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = "/home/u/.config/Tumblewisp/skins";
  const auto checks = tw::skins::parse_skin_checks(std::string_view(reinterpret_cast<const char*>(data), size), folder,
                                                   std::numeric_limits<std::int64_t>::max());
  for (const auto& [file, info] : checks) {
    if (file != info.file || file.parent_path() != folder) __builtin_trap();
    const auto name = file.filename().string();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) __builtin_trap();
    if (!tw::base::parse_uuid(info.version.id)) __builtin_trap();
    if (tw::base::printable_text(info.name, tw::skins::kMaxSkinTextChars + 1) != info.name) __builtin_trap();
  }
  return 0;
}
