/*
 * Decodes and encodes standard base64 with the '+' and '/' alphabet and '=' padding. Decoding
 * needs a length that is a multiple of four, maps each group of four symbols through a 256-entry
 * table, and reports the first fault in a Base64Error with its kind and byte position. Encoding
 * pads the last group whenever the input length is not a multiple of three.
 */
#include "base/base64.hpp"

#include <array>

namespace tw::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks bytes outside the alphabet; its top bits (0xC0) are set, which the fast path in
// base64_decode tests.
constexpr std::uint8_t kNone = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kNone;
  // E.g. 'A' maps to 0, 'a' to 26, '0' to 52 and '/' to 63.
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string Base64Error::message() const {
  const char* kind_text = "";
  switch (kind) {
    case Base64Fault::invalid_length: kind_text = "invalid length"; break;
    case Base64Fault::invalid_symbol: kind_text = "invalid symbol"; break;
    case Base64Fault::trailing_bits: kind_text = "non-zero trailing bits"; break;
    case Base64Fault::invalid_padding: kind_text = "invalid padding length"; break;
  }
  // position is a byte offset into the text that was decoded.
  return std::string(kind_text) + " at " + std::to_string(position);
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  // The reported position is the start of the incomplete last group, e.g. 8 for a text of length
  // 10.
  if (n % 4 != 0) return std::unexpected(Base64Error{Base64Fault::invalid_length, n / 4 * 4});
  // Written in place (no per-byte growth); cut to what was decoded at the end.
  std::vector<std::uint8_t> out(n / 4 * 3);
  std::uint8_t* w = out.data();
  // Plain pointers: the loop runs over every byte of every image, in unoptimised builds too.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::uint8_t* table = kTable.data();
  for (std::size_t at = 0; at < n; at += 4) {
    const std::uint8_t d0 = table[in[at]];
    const std::uint8_t d1 = table[in[at + 1]];
    const std::uint8_t d2 = table[in[at + 2]];
    const std::uint8_t d3 = table[in[at + 3]];
    // Every valid symbol is below 64, so any bit of 0xC0 being set means a '=' or a foreign byte
    // is in the group, which the slower path below sorts out.
    if (((d0 | d1 | d2 | d3) & 0xC0) == 0) {
      // Four plain symbols: the common case.
      *w++ = static_cast<std::uint8_t>(d0 << 2 | d1 >> 4);
      *w++ = static_cast<std::uint8_t>(d1 << 4 | d2 >> 2);
      *w++ = static_cast<std::uint8_t>(d2 << 6 | d3);
      continue;
    }
    std::uint8_t v[4] = {0, 0, 0, 0};
    std::size_t symbols = 4;  // symbols before the first '=' of this group
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      if (c == '=') {
        symbols = i;
        break;
      }
      const std::uint8_t d = kTable[static_cast<unsigned char>(c)];
      if (d == kNone) return std::unexpected(Base64Error{Base64Fault::invalid_symbol, at + i});
      v[i] = d;
    }
    if (symbols < 4) {
      // Only "xx==" and "xxx=" are padded groups.
      if (symbols < 2) return std::unexpected(Base64Error{Base64Fault::invalid_padding, at + symbols});
      for (std::size_t i = symbols; i < 4; ++i) {
        if (text[at + i] != '=')
          return std::unexpected(Base64Error{Base64Fault::invalid_padding, at + symbols});
      }
      // The bits past the last full byte must be zero, so each byte string has only one encoding:
      // "QQ==" decodes to 'A', while "QR==" fails because the low four bits of R (17) are set.
      const std::uint8_t unused = symbols == 2 ? (v[1] & 0x0F) : (v[2] & 0x03);
      if (unused != 0) return std::unexpected(Base64Error{Base64Fault::trailing_bits, at + symbols - 1});
    }
    *w++ = static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4);
    if (symbols >= 3) *w++ = static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2);
    if (symbols == 4) *w++ = static_cast<std::uint8_t>(v[2] << 6 | v[3]);
  }
  // Cuts off the room the padded groups left unused.
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  // (size + 2) / 3 * 4 is the exact output length, e.g. 4 for one or three bytes and 8 for four.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The bytes are promoted to int before shifting; the 24 bits fit.
    const std::uint32_t w = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += kAlphabet[w >> 6 & 63];
    out += kAlphabet[w & 63];
  }
  // One or two trailing bytes become two or three symbols plus padding, e.g. "A" gives "QQ=="; an
  // empty input gives an empty string.
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t w = data[i] << 16;
    if (rest == 2) w |= data[i + 1] << 8;
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += rest == 2 ? kAlphabet[w >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tw::base
