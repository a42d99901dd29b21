// The update server's manifest: what is accepted, written back in the flat form, reads the same.
#include "base/version.hpp"
#include "platform/linux/text.hpp"
#include "round_trip.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tw::platform::linux_impl::Manifest;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = tw::platform::linux_impl::parse_manifest(text);
  // The version is shown to the user: only a plain one passes.
  if (manifest && !tw::base::is_plain_version(manifest->version)) __builtin_trap();
  check_round_trip(
      text, [](std::string_view t) { return tw::platform::linux_impl::parse_manifest(t); },
      [](const Manifest& m) {
        return nlohmann::json{{"version", m.version}, {"notes", m.notes}, {"url", m.url}, {"signature", m.signature}}
            .dump();
      });
  return 0;
}
