/*
 * Checks PNG bytes in two independent passes. png_read_header walks the chunks by hand, checking
 * each type, length and CRC up to the first image data chunk, without libpng or pixel memory.
 * png_decode_all drives libpng from memory. A Reader holds the input cursor, the error text and
 * the frame buffers, and on_read feeds bytes from it. on_error stores the message and longjmps
 * back to the setjmp in png_decode_all, which returns it as the error.
 */
#include "base/png_check.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace tw::base {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// 64 MiB (67,108,864 bytes), the cap on both one row and the whole decoded frame.
constexpr std::uint64_t kMemoryLimit = 64ull << 20;

std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
  // zlib's CRC-32 is the PNG one, and many times faster than a byte-wise table on large chunks.
  return static_cast<std::uint32_t>(::crc32(0L, p, static_cast<uInt>(n)));
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool is_chunk_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::expected<void, std::string> check_header_fields(const std::uint8_t* d) {
  // Each dimension must lie in 1..2^31-1.
  const std::uint32_t width = be32(d), height = be32(d + 4);
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return std::unexpected("invalid image dimensions " + std::to_string(width) + "x" + std::to_string(height));
  const unsigned depth = d[8], colour = d[9];
  bool ok = false;
  // Greyscale (0) allows depths 1 to 16, palette (3) up to 8, and the colour and alpha types 2, 4
  // and 6 only 8 or 16. Any other colour type fails at once.
  switch (colour) {
    case 0: ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: ok = depth == 8 || depth == 16; break;
    default:
      return std::unexpected("invalid colour type " + std::to_string(colour));
  }
  if (!ok)
    return std::unexpected("invalid bit depth " + std::to_string(depth) + " for colour type " +
                           std::to_string(colour));
  if (d[10] != 0) return std::unexpected("unknown compression method " + std::to_string(d[10]));
  if (d[11] != 0) return std::unexpected("unknown filter method " + std::to_string(d[11]));
  if (d[12] > 1) return std::unexpected("unknown interlace method " + std::to_string(d[12]));
  return {};
}

struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::string error;
  std::vector<std::uint8_t> frame;
  std::vector<png_bytep> rows;
};

// Does not return: png_longjmp jumps to the setjmp in png_decode_all, with the message kept in the
// Reader.
void on_error(png_structp png, png_const_charp message) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  r->error = message ? message : "PNG decoding failed";
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors fail a decode.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t size) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // at only grows after this check, so it never exceeds data.size() and the subtraction cannot
  // wrap. A short read raises a libpng error instead of copying past the end.
  if (size > r->data.size() - r->at) png_error(png, "unexpected end of file");
  std::memcpy(out, r->data.data() + r->at, size);
  r->at += size;
}

}  // namespace

std::expected<PngHeader, std::string> png_read_header(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0)
    return std::unexpected("Invalid PNG signature.");
  PngHeader header;
  bool seen_header = false;
  std::size_t at = 8;
  for (;;) {
    // at stays inside data because each pass advances only past a chunk whose data and CRC were
    // checked to be present.
    if (data.size() - at < 8) return std::unexpected("unexpected end of file before image data");
    const std::uint32_t length = be32(data.data() + at);
    const std::uint8_t* type = data.data() + at + 4;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (!is_chunk_letter(type[0]) || !is_chunk_letter(type[1]) || !is_chunk_letter(type[2]) ||
        !is_chunk_letter(type[3]))
      return std::unexpected("invalid chunk type");
    if (length > 0x7FFFFFFFu) return std::unexpected("chunk length too large in " + name + " chunk");
    if (!seen_header && name != "IHDR") return std::unexpected("image header chunk missing");
    // The first IDAT ends the walk before its CRC or data is looked at. acTL therefore counts only
    // when it comes earlier.
    if (name == "IDAT") {
      if (!seen_header) return std::unexpected("image header chunk missing");
      return header;
    }
    // The chunk's data and CRC must be present.
    if (data.size() - at - 8 < std::size_t{length} + 4)
      return std::unexpected("unexpected end of file in " + name + " chunk");
    const std::uint8_t* body = type + 4;
    const std::uint32_t stored_crc = be32(body + length);
    // The CRC covers the four type bytes and the data, not the length field.
    const std::uint32_t crc = crc32_of(type, 4 + std::size_t{length});
    if (crc != stored_crc) return std::unexpected("CRC error in " + name + " chunk");
    if (name == "IHDR") {
      if (seen_header) return std::unexpected("duplicate image header chunk");
      if (length != 13) return std::unexpected("invalid image header chunk length");
      if (auto ok = check_header_fields(body); !ok) return std::unexpected(ok.error());
      header.width = be32(body);
      header.height = be32(body + 4);
      seen_header = true;
    } else if (name == "acTL") {
      header.animated = true;
    } else if (name == "IEND") {
      // An IEND before any IDAT means the file holds no image.
      return std::unexpected("image data missing");
    }
    // 12 bytes of length, type and CRC surround the data.
    at += 12 + std::size_t{length};
  }
}

std::expected<void, std::string> png_decode_all(std::span<const std::uint8_t> data) {
  // Everything that must survive a longjmp lives on the heap behind a pointer set before setjmp.
  const auto reader = std::make_unique<Reader>();
  reader->data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), on_error, on_warning);
  if (!png) return std::unexpected("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected("out of memory");
  }
  // A nonzero return means on_error jumped here. Every later png_error, the limit check included,
  // ends in this branch.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(reader->error);
  }
  png_set_read_fn(png, reader.get(), on_read);
  png_read_info(png, info);
  // Makes png_read_image run every interlace pass so each row ends complete.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::uint64_t row_bytes = png_get_rowbytes(png, info);
  const std::uint64_t height = png_get_image_height(png, info);
  // row_bytes is at most 64 MiB and height below 2^31, so the product cannot overflow. A
  // 10000-pixel RGBA 8-bit row is 40000 bytes, and 2000 rows make 80,000,000 bytes, above the
  // limit.
  if (row_bytes == 0 || row_bytes > kMemoryLimit || row_bytes * height > kMemoryLimit)
    png_error(png, "limits are exceeded");
  reader->frame.resize(static_cast<std::size_t>(row_bytes * height));
  reader->rows.resize(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < height; ++y) reader->rows[y] = reader->frame.data() + y * row_bytes;
  // The pixels are all there once the image is read; what follows (text chunks, the end
  // marker) does not change the picture and is not required.
  png_read_image(png, reader->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return {};
}

}  // namespace tw::base
