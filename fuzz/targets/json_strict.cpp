// The strict JSON reader over whole texts, with the default and a small depth limit.
#include "base/json_reader.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::base::parse_json_strict(text);
  if (value) {
    // What it accepted reads back the same.
    auto again = tw::base::parse_json_strict(value->dump());
    if (!again || *again != *value) __builtin_trap();
  }
  (void)tw::base::parse_json_strict(text, 4, tw::base::DuplicateKeys::last_wins);
  return 0;
}
