// settings.json as the program reads it at start.
#include "lib/settings.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tw::core::parse_settings(text);
  if (settings) {
    // What was accepted is saved in a form the next start reads back.
    auto again = tw::core::parse_settings(tw::core::settings_to_json(*settings));
    if (!again || tw::core::settings_to_json(*again) != tw::core::settings_to_json(*settings)) __builtin_trap();
  }
  return 0;
}
