/*
 * Checks three payload helpers. read_text_argument trims quote characters from both ends.
 * read_number_argument accepts a strict decimal grammar plus spellings of infinity and NaN.
 * write_payload turns JSON into text with sorted keys, null for non-finite doubles and numbers
 * that read back exactly. Each test walks a table of inputs and streams the input into any failure
 * message.
 */
#include "shell/payload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw::shell {
namespace {

// Quotes go only when they are the very first or last characters, so repeated outer quotes are
// trimmed, inner quotes and backslashes stay, and text padded with spaces is returned unchanged.
TEST(TextArgument, StripsQuotesAtBothEndsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("orange")", "orange"},   {R"(""orange"")", "orange"}, {"orange", "orange"},
      {R"("a\"b")", R"(a\"b)"},     {R"("")", ""},               {R"(")", ""},
      {R"("x"y")", R"(x"y)"},       {"{}", "{}"},                 {R"( "a" )", R"( "a" )"},
  };
  // The pair is copied by the structured binding, and "<< in" names the failing input.
  for (auto [in, out] : cases) EXPECT_EQ(read_text_argument(in), out) << in;
}

// Accepted inputs cover a sign, a missing integer or fraction part, exponents, case-insensitive
// infinity words, overflow to plus or minus infinity (1e400) and underflow to 0.0 (1e-400).
// Refused inputs include spaces, hex, commas, quoted numbers, bare or unfinished exponents and
// partial words.
TEST(NumberArgument, Grammar) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"0.55", 0.55}, {"+0.5", 0.5}, {"-2", -2.0}, {"1.", 1.0}, {".5", 0.5}, {"1e3", 1000.0},
      {"1E-2", 0.01}, {"2.5e+1", 25.0}, {"inf", inf}, {"-Infinity", -inf}, {"INF", inf}, {"1e400", inf},
      {"-1e400", -inf}, {"1e-400", 0.0}, {"0", 0.0}, {"007", 7.0},
      // refused
      {"", std::nullopt}, {".", std::nullopt}, {"+", std::nullopt}, {"\"0.55\"", std::nullopt},
      {"null", std::nullopt}, {"{}", std::nullopt}, {" 0.5", std::nullopt}, {"0.5 ", std::nullopt},
      {"1e", std::nullopt}, {"1e+", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
      {"++1", std::nullopt}, {"infinit", std::nullopt}, {"nan1", std::nullopt}, {"1..2", std::nullopt},
      {"e5", std::nullopt}, {"1_000", std::nullopt},
  };
  for (auto [in, want] : cases) {
    auto got = read_number_argument(in);
    // Presence is asserted first, so *got is only read when both sides hold a value.
    ASSERT_EQ(got.has_value(), want.has_value()) << in;
    if (want) {
      // Exact equality is intended: "1." must give exactly 1.0 and "1e-400" exactly 0.0.
      EXPECT_EQ(*got, *want) << in;
    }
  }
  // NaN never compares equal, even to itself, so these spellings get their own loop and are
  // checked with std::isnan.
  for (const char* n : {"nan", "NaN", "-nan", "+NAN"}) {
    auto got = read_number_argument(n);
    ASSERT_TRUE(got) << n;
    EXPECT_TRUE(std::isnan(*got)) << n;
  }
}

TEST(PayloadWriter, Rules) {
  using nlohmann::json;
  EXPECT_EQ(write_payload(true), "true");
  EXPECT_EQ(write_payload(nullptr), "null");
  // JSON has no literal for NaN or the infinities, so every non-finite double is written as null.
  EXPECT_EQ(write_payload(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(write_payload(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(write_payload("a\"b"), R"("a\"b")");
  // Keys come out in byte order, so uppercase "B" sorts before lowercase "a".
  EXPECT_EQ(write_payload(json{{"z", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"z":1})");
  // Each text must parse back to a double equal to the input, including the smallest subnormal
  // 5e-324 and 1/3.
  for (double v : {0.55, 0.1, 1.0, 1e300, 5e-324, -0.0, 123456.789, 1.0 / 3}) {
    std::string text = write_payload(v);
    EXPECT_EQ(json::parse(text).get<double>(), v) << text;
  }
  // An integral double keeps its ".0" so it still reads as a floating value.
  EXPECT_EQ(write_payload(1.0), "1.0");
  // Large and tiny values use exponent form with no "+" and no padded digits, e.g. 1e20 rather
  // than 1e+20.
  EXPECT_EQ(write_payload(json::array({1e20, -1e-7, 1e16, 2.5})), "[1e20,-1e-7,1e16,2.5]");
}

}  // namespace
}  // namespace tw::shell
