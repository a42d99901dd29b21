// Shortcut texts from settings pages and files.
#include "platform/shortcut_text.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = tw::platform::parse_shortcut_text(text);
  if (key) {
    auto again = tw::platform::parse_shortcut_text(tw::platform::shortcut_key_text(*key));
    if (!again || tw::platform::shortcut_key_text(*again) != tw::platform::shortcut_key_text(*key)) __builtin_trap();
  }
  return 0;
}
