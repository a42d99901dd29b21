// Shortcut texts from settings pages and files.
#include "platform/shortcut_text.hpp"

#include "round_trip.hpp"

#include <cstddef>
#include <cstdint>

// Any text that parse_shortcut_text accepts must survive one pass of shortcut_key_text and a
// second parse, and give the same key text both times.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_round_trip(std::string_view(reinterpret_cast<const char*>(data), size),
                   [](std::string_view t) { return tw::platform::parse_shortcut_text(t); },
                   [](const auto& k) { return tw::platform::shortcut_key_text(k); });
  return 0;
}
