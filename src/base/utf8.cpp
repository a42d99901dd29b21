#include "base/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

namespace tw::base {

namespace {

// Length of the well-formed sequence starting at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;       // overlong
        if (b == 0xED) hi = 0x9F;       // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;       // overlong
        if (b == 0xF4) hi = 0x8F;       // above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    return len;
}

std::uint32_t code_point(std::string_view seq) {
    auto b = static_cast<unsigned char>(seq[0]);
    if (seq.size() == 1) return b;
    std::uint32_t cp = b & (0x7F >> seq.size());
    for (std::size_t k = 1; k < seq.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(seq[k]) & 0x3F);
    return cp;
}

// Controls (C0, C1), line and paragraph separators, format characters (bidi embeddings,
// overrides, isolates and marks, U+061C, zero-width ones, U+180E, interlinear annotation marks,
// tags) and the characters that show nothing: U+034F and the Hangul fillers. The tag block and
// the bidi ranges count whole, unassigned places included.
bool is_unshown(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
    if ((cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || (cp >= 0xE0000 && cp <= 0xE007F))
        return true;
    switch (cp) {
        case 0x034F: case 0x115F: case 0x1160: case 0x3164: case 0xFFA0: return true;
        default: break;
    }
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// A mark drawn on the character before it (stacks of them spill over the lines around).
bool is_combining_mark(std::uint32_t cp) {
    if (cp < 0x300) return false;
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// U+200C and U+200D: they shape the characters on both sides and show nothing themselves.
bool is_joiner(std::uint32_t cp) { return cp == 0x200C || cp == 0x200D; }

// Standard (U+FE00-FE0F, U+E0100-E01EF) and Mongolian free variation selectors.
bool is_variation_selector(std::uint32_t cp) {
    return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x180B && cp <= 0x180D) ||
           cp == 0x180F;
}

// A character that is drawn as itself: neither blanked nor a mark on another, nor a space.
bool is_visible_base(std::uint32_t cp) {
    return !is_unshown(cp) && !is_combining_mark(cp) && !is_variation_selector(cp) &&
           u_charType(static_cast<UChar32>(cp)) != U_SPACE_SEPARATOR;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII (most of a skin file: base64 text) eight bytes at a time.
        while (s.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == s.size()) break;
        std::size_t len = sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string printable_text(std::string_view s, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t marks = 0;  // combining marks in a row just kept
    bool after_base = false;  // the last character kept is a visible one, not a mark
    bool in_cluster = false;  // the last character kept is a visible one or a mark on one
    // Whether the character at s[at] is one a joiner may join: kept as it is and visible.
    auto visible_at = [&](std::size_t at) {
        if (at >= s.size()) return false;
        const std::size_t n = sequence_length(s, at);
        return n != 0 && is_visible_base(code_point(s.substr(at, n)));
    };
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = sequence_length(s, i);
        const std::uint32_t cp = len == 0 ? 0xFFFD : code_point(s.substr(i, len));
        const bool mark = len != 0 && is_combining_mark(cp);
        // Marks beyond the stack's limit are dropped without counting.
        if (mark && marks == kMaxStackedMarks) {
            i += len;
            continue;
        }
        if (chars == max_chars) {
            out += "\u2026";
            break;
        }
        bool blank = false;
        if (len == 0) {
            out += "\uFFFD";
            ++i;
            after_base = in_cluster = true;
        } else {
            std::string_view seq = s.substr(i, len);
            i += len;
            if (is_joiner(cp)) {
                // Joins the characters on both sides (emoji sequences, Persian and Indic words);
                // alone, at either end, next to a blank or in a run it could only hide text. The
                // character after it must fit within the limit too.
                blank = !(in_cluster && chars + 1 < max_chars && visible_at(i));
            } else if (is_variation_selector(cp)) {
                // One selector picks the form of the character right before it; more of them
                // carry nothing one can see.
                blank = !after_base;
            } else {
                blank = is_unshown(cp);
            }
            if (blank) {
                if (out.empty() || out.back() != ' ') out += ' ';
            } else {
                out += seq;
            }
            // Marks and selectors hang on the character before them; anything else starts anew.
            const bool visible = !blank && is_visible_base(cp);
            if (blank || !(mark || is_variation_selector(cp))) in_cluster = visible;
            after_base = visible;
        }
        marks = mark && !blank ? marks + 1 : 0;
        ++chars;
    }
    return out;
}

}  // namespace tw::base
