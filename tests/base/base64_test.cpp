/*
 * Tests the base64 decoder's results, its error kinds and positions, and encode/decode round
 * trips.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace {

using tw::base::base64_decode;
using tw::base::base64_encode;

// Folds success and failure into one string, so each case is a single comparison; errors read "ERR
// " followed by the message.
std::string decoded_text(std::string_view in) {
  auto r = base64_decode(in);
  if (!r) return "ERR " + r.error().message();
  return std::string(r->begin(), r->end());
}

TEST(Base64, DecodesValidText) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg==Zg==", "ff"},  // concatenated padded groups
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.in), c.out) << c.in;
}

// Length is judged on the whole input first. Ten characters report 8, the start of the incomplete
// group. "Zm9v\nZm9v" (9 characters) fails on length, while the 8-character "Zm9v\nZm9" passes
// that check and fails at the newline.
TEST(Base64, ReportsFaultKindAndPosition) {
  struct Case { std::string in; const char* error; } cases[] = {
      // Length is checked before any character.
      {"!!!!!!!!!!", "invalid length at 8"},
      {"Zm9vY", "invalid length at 4"},
      {"Zg=", "invalid length at 0"},
      {"Zm9v\nZm9v", "invalid length at 8"},
      {"Zm9v\nZm9", "invalid symbol at 4"},
      {"Zm9vYm-y", "invalid symbol at 6"},
      {"Zm9vYm_y", "invalid symbol at 6"},
      {" Zm9", "invalid symbol at 0"},
      {"data:ima", "invalid symbol at 4"},
      {std::string("Zm\0v", 4), "invalid symbol at 2"},
      {"Zh==", "non-zero trailing bits at 1"},
      {"Zm9=", "non-zero trailing bits at 2"},
      {"Z===", "invalid padding length at 1"},
      {"====", "invalid padding length at 0"},
      {"Zg=a", "invalid padding length at 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.in), std::string("ERR ") + c.error) << c.in;
}

// Lengths 0 to 69 cover every tail of 0, 1 or 2 bytes. n * 37 + 11 wraps in the uint8_t cast,
// which varies the byte values.
TEST(Base64, RoundTripsEveryTailLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64_encode(bytes);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
