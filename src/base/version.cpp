/*
 * Checks version text against a digits-and-dots form with an optional short tag, and scans a
 * file's bytes for the version marker the executable embeds. find_version_marker relies on
 * is_plain_version to accept only well-formed text between the markers, and returns nothing when
 * two accepted versions differ.
 */
#include "base/version.hpp"

#include <cstring>

namespace tw::base {

namespace {

constexpr std::size_t kMaxVersionChars = 64;
constexpr std::size_t kMaxTagChars = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_tag_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; }

}  // namespace

bool is_plain_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionChars) return false;
  // With no hyphen, find returns npos and the whole text counts as numbers.
  std::string_view numbers = text.substr(0, text.find('-'));
  bool digit_before = false;
  // digit_before rules out a leading dot and a doubled dot; for example "1..2" fails at the second
  // dot.
  for (char c : numbers) {
    if (is_digit(c)) {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  // Rejects a trailing dot ("1.") and an empty number part ("-rc").
  if (!digit_before) return false;
  if (numbers.size() == text.size()) return true;
  // Skips the hyphen; a second hyphen in the tag fails is_tag_char.
  std::string_view tag = text.substr(numbers.size() + 1);
  if (tag.empty() || tag.size() > kMaxTagChars) return false;
  for (char c : tag) {
    if (!is_tag_char(c)) return false;
  }
  return true;
}

std::optional<std::string> find_version_marker(std::string_view bytes) {
  constexpr std::string_view open = TW_VERSION_MARKER_OPEN;
  constexpr std::string_view close = TW_VERSION_MARKER_CLOSE;
  std::optional<std::string> found;
  // The reader's own copy of the opening text is followed by no version, so it is passed over.
  for (std::size_t at = 0; at < bytes.size();) {
    const void* hit = ::memmem(bytes.data() + at, bytes.size() - at, open.data(), open.size());
    if (!hit) break;
    std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) + open.size();
    // Looks no further than 64 characters plus the closing text; substr clips at the end of the
    // file.
    std::string_view rest = bytes.substr(start, kMaxVersionChars + close.size());
    std::size_t end = rest.find(close);
    if (end != std::string_view::npos && is_plain_version(rest.substr(0, end))) {
      std::string version(rest.substr(0, end));
      // The same version repeated is accepted; two different valid versions give nothing at all.
      if (found && *found != version) return std::nullopt;
      found = std::move(version);
    }
    // Searching resumes just past this opening text, whether or not a version followed it.
    at = start;
  }
  return found;
}

}  // namespace tw::base
