#pragma once

#include <string_view>

namespace tw::base {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Read-error text for file content that is not valid UTF-8.
inline constexpr std::string_view invalid_utf8_text = "file content is not valid UTF-8";

}  // namespace tw::base
