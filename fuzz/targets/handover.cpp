// What a second start sends the running instance over its socket: whatever the running instance
// accepts, and whatever a second start sends, comes back with the same arguments and folder.
#include "base/utf8.hpp"
#include "platform/linux/text.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using namespace tw::platform::linux_impl;

void check_sent(const std::vector<std::string>& args, const std::string& cwd) {
  std::string message = encode_handover(args, cwd);
  if (message.size() > kMaxHandoverBytes) return;  // the sender drops its arguments first
  auto got = decode_handover(message);
  if (!got || got->first != args || got->second != cwd) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = decode_handover(text)) check_sent(message->first, message->second);

  // The same bytes as a start's own arguments: the folder, then arguments, split at NUL. Texts
  // that are not UTF-8 cannot travel unchanged in the JSON message.
  if (!tw::base::is_valid_utf8(text)) return 0;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string cwd = parts.front();
  parts.erase(parts.begin());
  check_sent(parts, cwd);
  return 0;
}
