// shortcuts.json as the program reads it at start.
#include "shortcuts/file.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bindings = tw::shortcuts::parse_bindings_text(text);
  if (bindings) {
    // Unlike check_round_trip, this compares the parsed bindings themselves, so serialize_bindings
    // must keep everything the bindings' inequality looks at, not just write stable text.
    auto again = tw::shortcuts::parse_bindings_text(tw::shortcuts::serialize_bindings(*bindings));
    if (!again || *again != *bindings) __builtin_trap();
  }
  return 0;
}
