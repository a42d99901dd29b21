/*
 * Checks png_read_header and png_decode_all on PNGs built by the fixture. The header read reports
 * the size and whether an animation chunk comes before the image data. It fails with a message on
 * a bad signature, a header CRC mismatch or a missing header chunk. Decoding is the stricter step:
 * image data cut short passes the header read but fails to decode, while a file lacking only its
 * end chunk still decodes.
 */
#include "base/png_check.hpp"

#include <gtest/gtest.h>

#include "skins/png_fixture.hpp"

namespace {

using tw::base::png_decode_all;
using tw::base::png_read_header;
using namespace tw::test;

TEST(PngCheck, ReadsHeaderOfStillImages) {
  struct Case { std::uint32_t w, h; int colour; bool interlaced; } cases[] = {
      {128, 128, PNG_COLOR_TYPE_RGBA, false},
      {128, 127, PNG_COLOR_TYPE_RGB, false},
      {64, 64, PNG_COLOR_TYPE_GRAY, true},
  };
  for (const auto& c : cases) {
    const auto png = make_png(c.w, c.h, c.colour, c.interlaced);
    auto header = png_read_header(png);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->width, c.w);
    EXPECT_EQ(header->height, c.h);
    EXPECT_FALSE(header->animated);
    EXPECT_TRUE(png_decode_all(png).has_value());
  }
}

TEST(PngCheck, MissingEndMarkerStillDecodes) {
  const auto good = make_png(128, 128);
  // 12 bytes is an empty chunk: four each for the length, the type and the CRC.
  const std::vector<std::uint8_t> no_end(good.begin(), good.end() - 12);
  EXPECT_TRUE(png_decode_all(no_end).has_value());
}

TEST(PngCheck, SeesAnimationControlBeforeImageData) {
  auto header = png_read_header(animated(make_png(128, 128)));
  ASSERT_TRUE(header.has_value()) << header.error();
  EXPECT_TRUE(header->animated);
}

TEST(PngCheck, RejectsDamagedFiles) {
  const auto good = make_png(128, 128);
  auto bad_crc = good;
  // 8 bytes of signature, then the header chunk's length and type, then the width: index 19 is the
  // width's last byte, so the stored CRC no longer matches.
  bad_crc[8 + 8 + 3] ^= 1;  // a byte of the header's width
  const std::vector<std::uint8_t> only_signature(good.begin(), good.begin() + 8);
  struct Case { const char* name; std::vector<std::uint8_t> data; const char* error; } cases[] = {
      {"empty", {}, "Invalid PNG signature."},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "Invalid PNG signature."},
      {"signature only", only_signature, "unexpected end of file before image data"},
      {"header crc", bad_crc, "CRC error in IHDR chunk"},
      {"no header", insert_before(good, "IHDR", make_chunk("tEXt", {'a', 0, 'b'})), "image header chunk missing"},
  };
  for (const auto& c : cases) {
    auto header = png_read_header(c.data);
    ASSERT_FALSE(header.has_value()) << c.name;
    EXPECT_EQ(header.error(), c.error) << c.name;
  }
}

TEST(PngCheck, ShortImageDataPassesHeaderAndFailsDecoding) {
  const auto good = make_png(128, 128);
  // Two kinds of cut image data: the fixture's short image data, and the whole file less its last
  // 40 bytes.
  for (const auto& data : {short_image_data(good), std::vector<std::uint8_t>(good.begin(), good.end() - 40)}) {
    ASSERT_TRUE(png_read_header(data).has_value());
    auto decoded = png_decode_all(data);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().empty());
  }
}

}  // namespace
