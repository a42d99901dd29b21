// The PNG chunk walk and the full decode of skin images. Each input is also tried with every
// chunk's CRC made right, so mutations get past the checksums to the chunk rules and the decoder.
// What the walk reads from the header must agree with a second reading by the PNG library.
#include "base/png_check.hpp"

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(std::span<const std::uint8_t> bytes) {
  auto header = tw::base::png_read_header(bytes);
  if (!header || !tw::base::png_decode_all(bytes)) return;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return;
  bool same = image.width == header->width && image.height == header->height;
  png_image_free(&image);
  if (!same) __builtin_trap();
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check({data, size});
  std::vector<std::uint8_t> fixed(data, data + size);
  for (std::size_t at = 8; at + 12 <= fixed.size();) {
    std::size_t length = be32(&fixed[at]);
    if (length > fixed.size() - at - 12) break;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &fixed[at + 4], static_cast<uInt>(4 + length)));
    for (int i = 0; i < 4; ++i) fixed[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  check(fixed);
  return 0;
}
