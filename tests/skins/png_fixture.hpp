// Small PNG files made with libpng, and chunk surgery on them, for the image checks.
#pragma once

#include <png.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.hpp"

namespace tw::test {

// Computes the CRC-32 that PNG chunks carry. The register starts at all ones and is inverted at
// the end, so an empty input gives 0. Each byte is folded in one bit at a time, low bit first,
// against the reflected polynomial.
inline std::uint32_t png_crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// Makes libpng append what it writes to out.
inline void write_into(png_structp png, std::vector<std::uint8_t>& out) {
  // The vector's address becomes libpng's I/O pointer, so `out` must outlive every write made
  // through `png`. The lambda captures nothing, so it converts to the plain function pointer
  // libpng expects. No flush callback is set.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
}

// An RGBA picture whose rows fill_row(y, row) writes (4 bytes a pixel).
template <class FillRow>
std::vector<std::uint8_t> rgba_png(std::uint32_t width, std::uint32_t height, FillRow fill_row) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports write errors by jumping back here, and the error becomes an exception. `setjmp`
  // must be called before any libpng call that can fail.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  write_into(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row buffer is reused for every row. `fill_row` must write all `width * 4` bytes, or the
  // previous row's bytes carry over.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    fill_row(y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height,
                                          int colour = PNG_COLOR_TYPE_RGBA, bool interlaced = false) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  write_into(png, out);
  png_set_IHDR(png, info, width, height, 8, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // RGBA gives 4 bytes a pixel and RGB gives 3. Every other colour type passed in is given 1 byte
  // a pixel at bit depth 8.
  const int channels = colour == PNG_COLOR_TYPE_RGBA ? 4 : colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
  // Returns the number of passes libpng needs for the chosen interlace mode. With Adam7, every
  // full-width row must be handed over once in each pass, and libpng picks out that pass's pixels.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      // The fill depends only on position, so every pass writes the same picture. For example,
      // byte x=40 of row y=1 is 40*7+13 = 293, which truncates to 37.
      for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::uint32_t read_be32(const std::vector<std::uint8_t>& v, std::size_t at) {
  // Reads four bytes as a big-endian number, the order PNG uses for lengths and CRCs. There is no
  // bounds check: `at + 3` must lie inside `v`.
  return std::uint32_t{v[at]} << 24 | std::uint32_t{v[at + 1]} << 16 | std::uint32_t{v[at + 2]} << 8 | v[at + 3];
}

// Offset of the first chunk of the given type.
inline std::size_t find_chunk(const std::vector<std::uint8_t>& png, const std::string& type) {
  // Chunks start after the 8-byte signature. Each chunk takes 4 length bytes, 4 type bytes, the
  // data and a 4-byte CRC, hence the step of 12 plus the length. The scan stops once a whole
  // length and type no longer fit.
  for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + read_be32(png, at)) {
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) return at;
  }
  // A missing chunk throws rather than returning an offset, so callers never splice at a bogus
  // position.
  throw std::runtime_error("no chunk " + type);
}

inline std::vector<std::uint8_t> make_chunk(const std::string& type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> c;
  const auto n = static_cast<std::uint32_t>(data.size());
  c.insert(c.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length field, so the first 4 bytes are
  // skipped.
  const std::uint32_t crc = png_crc(c.data() + 4, c.size() - 4);
  c.insert(c.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
  return c;
}

inline std::vector<std::uint8_t> insert_before(std::vector<std::uint8_t> png, const std::string& before,
                                               const std::vector<std::uint8_t>& chunk) {
  const auto at = find_chunk(png, before);
  // `png` is taken by value, so the caller's copy stays unchanged. The chunk lands directly ahead
  // of the first chunk of type `before`.
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
  return png;
}

// An animation control chunk (one frame, endless) ahead of the image data.
inline std::vector<std::uint8_t> animated(std::vector<std::uint8_t> png) {
  // The acTL data is two big-endian numbers: 1 frame, and a play count of 0, which APNG treats as
  // looping forever.
  return insert_before(std::move(png), "IDAT", make_chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0}));
}

// The image data chunk keeps only its first half, with a correct CRC, followed by IEND.
inline std::vector<std::uint8_t> short_image_data(const std::vector<std::uint8_t>& png) {
  // Only the first IDAT chunk is used. Anything after it, including any further IDAT chunks, is
  // dropped and replaced by the IEND chunk added below.
  const auto at = find_chunk(png, "IDAT");
  const auto n = read_be32(png, at);
  std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  // The chunk's data starts 8 bytes past its offset. Its length is halved rounding down, so a
  // 101-byte IDAT keeps 50 bytes.
  const auto half = make_chunk("IDAT", std::vector<std::uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + n / 2));
  out.insert(out.end(), half.begin(), half.end());
  const auto end = make_chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

inline std::string png_base64(const std::vector<std::uint8_t>& png) { return base::base64_encode(png); }

}  // namespace tw::test
