// The one rule for showing text from outside (skin names and authors, servers' words, error
// texts): whatever comes in, what goes out is UTF-8 with nothing that hides, reorders or
// spills over other text, no more characters than asked for, and stable when applied again.
#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max = data[0];  // 0 to 255 characters
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string out = tw::base::printable_text(in, max);

  require(tw::base::is_valid_utf8(out));
  std::size_t chars = 0, marks = 0;
  bool ellipsis = false;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(out.size());) {
    UChar32 c;
    U8_NEXT(out.data(), i, static_cast<std::int32_t>(out.size()), c);
    require(c >= 0 && !hides_or_reorders(c));
    require(!ellipsis);  // the ellipsis ends the text
    marks = is_mark(c) ? marks + 1 : 0;
    require(marks <= tw::base::kMaxStackedMarks);
    if (c == 0x2026 && i == static_cast<std::int32_t>(out.size()) && chars == max) ellipsis = true;
    else ++chars;
  }
  require(chars <= max);
  // Nothing is left to clean: applied again without a limit it gives the same text.
  require(tw::base::printable_text(out, SIZE_MAX) == out);
  return 0;
}
