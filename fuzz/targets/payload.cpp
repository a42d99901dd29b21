// The raw payload texts native listeners read from pages.
#include "shell/payload.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::shell::read_text_argument(text);
  (void)tw::shell::read_number_argument(text);
  return 0;
}
