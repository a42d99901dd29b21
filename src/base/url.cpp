/*
 * Parses URL text into scheme, host, path, query and fragment, or into nothing when it is invalid.
 * parse_url trims the input and splits off the fragment and query. It then takes one of four
 * routes: file URLs, other special schemes, non-special URLs with "//", and opaque paths. Hosts go
 * through parse_authority and parse_host, which validate bracketed IPv6 and percent-encode
 * non-special hosts. For special schemes they decode, lowercase or convert through ICU UTS #46,
 * rejecting names that end in a number without being IPv4. Paths go through normalise_path.
 */
#include "base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tw::base {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Only meaningful after is_hex has accepted c.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Bytes the predicate rejects become %XX in upper-case hex. For example, UTF-8 é (C3 A9) becomes
// %C3%A9.
std::string percent_encode(std::string_view s, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A % not followed by two hex digits is copied literally. Decoding runs once, so %2541 yields %41.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps printable ASCII 0x20..0x7E; controls, DEL and every byte from 0x80 are encoded.
bool keep_c0(unsigned char c) { return c > 0x1F && c < 0x7F; }
bool keep_path(unsigned char c) {
  return keep_c0(c) && c != ' ' && c != '"' && c != '#' && c != '<' && c != '>' && c != '?' && c != '`' && c != '{' &&
         c != '}';
}
bool keep_query(unsigned char c) { return keep_c0(c) && c != ' ' && c != '"' && c != '#' && c != '<' && c != '>'; }
bool keep_fragment(unsigned char c) { return keep_c0(c) && c != ' ' && c != '"' && c != '<' && c != '>' && c != '`'; }

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also reject %, C0 controls and DEL.
bool forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

bool is_dot(std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; }

// Compared in lower case, so %2E%2e counts too.
bool is_double_dot(std::string_view seg) {
  const std::string s = lower_ascii(seg);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// A path of a URL with an authority: "/"-separated segments with "." and ".." resolved.
std::string normalise_path(std::string_view raw) {
  // Each kept segment is prefixed with '/', and a trailing "." or ".." leaves an empty last
  // segment so the result ends in '/'. "/a/b/../c/./" gives "/a/c/" and "/a/.." gives "/". A ".."
  // at the root has nothing to pop.
  if (raw.empty()) return {};
  std::vector<std::string> segments;
  std::size_t start = raw.front() == '/' ? 1 : 0;
  while (true) {
    std::size_t slash = raw.find('/', start);
    std::string_view seg = raw.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(seg, keep_path));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  return out;
}

// Always yields at least one part: "" gives one empty part and "a..b" an empty middle one.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal after a leading 0, hexadecimal after 0x.
// Values beyond 32 bits are clamped; they fail the range checks all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // A lone "0x" has no digits left and reads as 0. "010" is octal 8, and "09" fails because 9 is
  // no octal digit.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = radix == 16 ? (is_hex(c) ? hex_value(c) : -1) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The clamp keeps the multiplication from overflowing on long digit strings.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> ipv4_parts(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed: "1.2.3.4." has four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  return parts;
}

// An empty last label is no number, while "0x1f" counts as one.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
  const auto parts = ipv4_parts(host);
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return false;
  // Every part but the last is one byte, and the last fills the remaining bytes. "127.1" has two
  // parts, so 1 must be below 2^24; a single part may be any 32-bit value.
  return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// Counts 16-bit pieces, with one "::" allowed and counted as a piece. "::1" passes as compressed;
// without "::" exactly eight pieces are needed.
bool valid_ipv6(std::string_view s) {
  std::size_t piece = 0, p = 0;
  bool compressed = false;
  auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return false;
    p = 2;
    ++piece;
    compressed = true;
  }
  while (p < s.size()) {
    if (piece == 8) return false;
    if (s[p] == ':') {
      if (compressed) return false;
      ++p;
      ++piece;
      compressed = true;
      continue;
    }
    // A piece takes up to four hex digits. A fifth digit leaves p on a non-separator and fails
    // below.
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) ++p, ++length;
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return false;
      // Rewinds to reread the digits as the first IPv4 byte. The address must start by the seventh
      // piece so its four bytes fill the last two.
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (p < s.size()) {
        if (seen > 0) {
          if (s[p] != '.' || seen >= 4) return false;
          ++p;
        }
        if (!is_digit(at(p))) return false;
        int value = -1;
        while (is_digit(at(p))) {
          // Leading zeros are refused: a 0 followed by another digit fails.
          if (value == 0) return false;
          value = (value < 0 ? 0 : value * 10) + (s[p] - '0');
          if (value > 255) return false;
          ++p;
        }
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      return seen == 4 && (compressed || piece == 8);
    }
    if (at(p) == ':') {
      ++p;
      if (p == s.size()) return false;
    } else if (p < s.size()) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

// UTS #46 ToASCII with the URL standard's options: hyphens and DNS lengths are not checked.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Opened once on first use. If ICU cannot open it, every domain that needs conversion is
  // rejected.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  // ICU takes int32 lengths, so longer input is refused.
  if (!idna || domain.size() > 0x7FFFFFFF) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // On U_BUFFER_OVERFLOW_ERROR, ICU reports the needed length in n and the call repeats with that
  // size.
  std::string out(domain.size() * 4 + 64, '\0');
  while (true) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    // Empty labels, length limits and hyphen positions are tolerated; any other reported error
    // rejects the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

std::optional<std::string> parse_host(std::string_view raw, bool special) {
  // Bracketed hosts keep their brackets and are only lowercased.
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']') || !valid_ipv6(raw.substr(1, raw.size() - 2))) return std::nullopt;
    return lower_ascii(raw);
  }
  if (!special) {
    if (std::ranges::any_of(raw, forbidden_host_char)) return std::nullopt;
    return percent_encode(raw, keep_c0);
  }
  const std::string domain = percent_decode(raw);
  // ASCII names without an "xn--" label skip ICU and are only lowercased, so "%45xample.COM" gives
  // "example.com". Punycode labels go through ICU to be validated.
  const bool plain = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
                     std::ranges::none_of(split_dots(domain), [](std::string_view label) {
                       return label.size() >= 4 && lower_ascii(label.substr(0, 4)) == "xn--";
                     });
  std::optional<std::string> ascii;
  if (plain) ascii = lower_ascii(domain);
  else if (std::ranges::none_of(domain, forbidden_domain_char)) ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty() || std::ranges::any_of(*ascii, forbidden_domain_char)) return std::nullopt;
  if (ends_in_a_number(*ascii) && !valid_ipv4(*ascii)) return std::nullopt;
  return ascii;
}

bool valid_port(std::string_view port) {
  if (!std::ranges::all_of(port, is_digit)) return false;
  auto first = std::ranges::find_if(port, [](char c) { return c != '0'; });
  const std::string_view digits(first, port.end());
  // Leading zeros are ignored and an empty port is accepted. "0080" compares as "80", and "65536"
  // fails as five digits above "65535".
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

// user:password@host:port, the part after "//" up to the path.
std::optional<std::string> parse_authority(std::string_view authority, bool special) {
  // The last '@' ends the credentials, which are dropped. The port is checked but not returned
  // either.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;  // credentials without a host
  }
  std::string_view host_text = authority;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const char c = authority[i];
    // Colons inside an IPv6 literal are not port separators.
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      if (host_text.empty() || !valid_port(authority.substr(i + 1))) return std::nullopt;
      break;
    }
  }
  if (special && host_text.empty()) return std::nullopt;
  if (host_text.empty()) return std::string();
  return parse_host(host_text, special);
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  std::size_t colon = s.find(':');
  // The scheme must start with a letter and hold only letters, digits, +, - and dots.
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = lower_ascii(std::string_view(s).substr(0, colon));
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(s).substr(colon + 1);

  // The first '#' is split off before the query, so a '?' after it stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), keep_fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), keep_query);
    rest = rest.substr(0, q);
  }
  // rest views this string afterwards, so it must live until parsing ends. Query and fragment were
  // already removed and keep their backslashes.
  std::string slashed;  // a special URL's path with its backslashes read as slashes
  if (special) {
    slashed = rest;
    std::ranges::replace(slashed, '\\', '/');
    rest = slashed;
  }

  auto authority_end = [](std::string_view r) { return std::min(r.find('/'), r.size()); };
  if (url.scheme == "file") {
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::string_view host_text = rest.substr(0, authority_end(rest));
      const bool drive = host_text.size() == 2 && is_alpha(host_text[0]) && (host_text[1] == ':' || host_text[1] == '|');
      if (drive || host_text.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(host_text, true);
        if (!host) return std::nullopt;
        url.host = *host == "localhost" ? "" : std::move(*host);
        rest.remove_prefix(host_text.size());
      }
    } else {
      url.host = "";
    }
    url.path = normalise_path(rest);
  } else if (special) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const std::size_t end = authority_end(rest);
    auto host = parse_authority(rest.substr(0, end), true);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    url.path = normalise_path(rest.substr(end));
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = authority_end(rest);
    auto host = parse_authority(rest.substr(0, end), false);
    if (!host) return std::nullopt;
    url.host = std::move(*host);
    url.path = normalise_path(rest.substr(end));
  } else {
    // An opaque path, or after a single "/" a plain path without an authority.
    url.path = rest.starts_with('/') ? normalise_path(rest) : percent_encode(rest, keep_c0);
  }
  return url;
}

}  // namespace tw::base
