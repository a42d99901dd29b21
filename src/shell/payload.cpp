/*
 * Parses the raw text a page sends into a string or a number, and writes outgoing JSON through the
 * shared compact writer. read_number_argument checks the whole grammar itself before handing the
 * digits to std::from_chars.
 */
#include "shell/payload.hpp"

#include "base/json_write.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tw::shell {

std::string read_text_argument(std::string_view payload) {
  // Quotes are stripped greedily from both ends: `""a""` gives `a`, and a payload made only of
  // quotes gives an empty string.
  std::size_t b = 0, e = payload.size();
  while (b < e && payload[b] == '"') ++b;
  while (e > b && payload[e - 1] == '"') --e;
  return std::string(payload.substr(b, e - b));
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The second argument must already be lowercase; only the first is folded.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> read_number_argument(std::string_view s) {
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view body = s.substr(i);
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t int_digits = 0, frac_digits = 0;
  bool nonzero_mantissa = false;
  while (i < s.size() && is_digit(s[i])) nonzero_mantissa |= s[i++] != '0', ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) nonzero_mantissa |= s[i++] != '0', ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exp_negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // from_chars takes no sign, so it parses the text after one; s cannot be empty here because at
  // least one digit was required.
  std::string_view unsigned_text = s.substr(s[0] == '+' || s[0] == '-' ? 1 : 0);
  double value = 0;
  auto [ptr, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(),
                                   value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: overflow gives an infinity, underflow zero.
    bool overflow = nonzero_mantissa && !exp_negative;
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != unsigned_text.data() + unsigned_text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string write_payload(const nlohmann::json& value) { return base::to_json_compact(value); }

}  // namespace tw::shell
