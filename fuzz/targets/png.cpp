// The PNG chunk walk and the full decode of skin images.
#include "base/png_check.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (tw::base::png_read_header(bytes)) (void)tw::base::png_decode_all(bytes);
  return 0;
}
