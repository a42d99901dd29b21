// The one rule for showing text from outside (skin names and authors, servers' words, error
// texts): whatever comes in, what goes out is UTF-8 with nothing that hides, reorders or
// spills over other text (joiners and variation selectors only where they shape visible
// characters), no more characters than asked for, and stable when applied again.
#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool hides_or_reorders(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR || (c >= 0xE0000 && c <= 0xE007F) || c == 0x034F || c == 0x3164 ||
         c == 0x115F || c == 0x1160 || c == 0xFFA0;
}

bool is_mark(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool is_joiner(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL); }
bool is_selector(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR); }

// Drawn as itself: shows, stands on its own and is no space.
bool is_visible(UChar32 c) {
  return !hides_or_reorders(c) && !is_mark(c) && !is_selector(c) && u_charType(c) != U_SPACE_SEPARATOR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max = data[0];  // 0 to 255 characters
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string out = tw::base::printable_text(in, max);

  require(tw::base::is_valid_utf8(out));
  std::vector<UChar32> text;
  std::size_t chars = 0, marks = 0;
  bool ellipsis = false;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(out.size());) {
    UChar32 c;
    U8_NEXT(out.data(), i, static_cast<std::int32_t>(out.size()), c);
    require(c >= 0);
    require(!ellipsis);  // the ellipsis ends the text
    marks = is_mark(c) ? marks + 1 : 0;
    require(marks <= tw::base::kMaxStackedMarks);
    if (c == 0x2026 && i == static_cast<std::int32_t>(out.size()) && chars == max) ellipsis = true;
    else ++chars, text.push_back(c);
  }
  require(chars <= max);
  // Joiners stand between visible characters (the one before may carry marks), a selector right
  // after a visible character; nothing else that hides or reorders is left.
  for (std::size_t k = 0; k < text.size(); ++k) {
    const UChar32 c = text[k];
    if (is_joiner(c)) {
      std::size_t base = k;
      while (base > 0 && is_mark(text[base - 1])) --base;
      require(base > 0 && is_visible(text[base - 1]));
      require(k + 1 < text.size() && is_visible(text[k + 1]));
    } else if (is_selector(c)) {
      require(k > 0 && is_visible(text[k - 1]));
    } else {
      require(!hides_or_reorders(c));
    }
  }
  // Nothing is left to clean: applied again without a limit it gives the same text.
  require(tw::base::printable_text(out, SIZE_MAX) == out);
  return 0;
}
