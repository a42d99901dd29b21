#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::base {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Outside text made safe to show, the one rule for every such text the program shows or logs:
// controls, line breaks, marks that reorder text (bidi controls, U+061C) and characters that
// show nothing (zero-width ones, U+034F, U+180E, Hangul fillers, U+FFF9-FFFB, tag characters)
// become a space (one for a run of them); so do joiners (U+200C, U+200D) unless they stand
// between two visible characters, and variation selectors unless one follows a visible
// character directly; bytes that are not UTF-8 become U+FFFD; combining
// marks beyond kMaxStackedMarks in a row are dropped; more than max_chars characters end in an
// ellipsis.
std::string printable_text(std::string_view bytes, std::size_t max_chars);

// Enough for the marks a written language stacks on one letter.
inline constexpr std::size_t kMaxStackedMarks = 4;

// How much of a text a server sent is shown to the user.
inline constexpr std::size_t kMaxShownServerChars = 200;

// Read-error text for file content that is not valid UTF-8.
inline constexpr std::string_view invalid_utf8_text = "file content is not valid UTF-8";

}  // namespace tw::base
