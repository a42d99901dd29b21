// Strict base64 (RFC 4648, standard alphabet, padding required).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tw::base {

enum class Base64Fault { invalid_length, invalid_symbol, trailing_bits, invalid_padding };

struct Base64Error {
  Base64Fault kind;
  std::size_t position;  // zero-based offset in the text
  // "invalid symbol at 12"
  std::string message() const;
};

// Rejects white space, line breaks, URL-safe symbols and unpadded text. A padded group may be
// followed by further groups (concatenated encodings decode to the concatenated bytes).
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& data) {
  return base64_encode(data.data(), data.size());
}

}  // namespace tw::base
