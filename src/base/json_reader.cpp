/*
 * Implements a strict JSON reader that never recurses, over a byte cursor pos_ into a borrowed
 * text. Containers opened through begin_object, begin_array or begin_record are kept on the
 * frames_ stack. pending_colon_ lets the ':' after a key be read by whatever value read comes
 * next. failed_ keeps the first error so a spent reader repeats it. Each typed read goes through
 * start_value, which marks the enclosing slot as used, and next_key/next_element skip any value
 * the caller left unread. walk_value builds or skips whole values with explicit stacks.
 * read_record and the message helpers at the end build on these calls.
 */
#include "base/json_reader.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/json_write.hpp"
#include "base/utf8.hpp"

// Evaluates the expression once into a local and returns its error as std::unexpected when it
// holds no value. It only tests truthiness and error(), so it works for expected<void, ...> too.
// The do/while(0) makes it a single statement, so it can follow an unbraced if, as in
// skip_if_awaiting.
#define TW_TRY(...)                                                   \
    do {                                                              \
        if (auto tw_try_result = (__VA_ARGS__); !tw_try_result) {     \
            return std::unexpected(std::move(tw_try_result.error())); \
        }                                                             \
    } while (0)

namespace tw::base {
namespace {

// EOF messages are chosen by the construct being read when the text ran out, not by the byte that
// was last read.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit, so callers test for a negative result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the code point as 1 to 4 UTF-8 bytes, chosen by range. For example 0xE9 becomes 0xC3
// 0xA9. Callers pass only hex-escape results: a single escape of at most 0xFFFF outside the
// surrogate range, or a combined pair up to 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Backtick quoting shared by the missing-field and duplicate-field messages.
std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

std::string JsonError::to_string() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// text_ is a string_view, so the caller's text must outlive the reader.
JsonReader::JsonReader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

JsonError JsonReader::error_at(std::size_t index, std::string message) const {
    JsonError err{std::move(message), 1, 0};
    for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++err.line;
            err.column = 0;
        } else {
            ++err.column;
        }
    }
    return err;
}

// Builds the error without passing through fail_with, so errors the caller reports this way do not
// make the reader spent.
JsonError JsonReader::error_here(std::string message) const { return error_at(pos_, std::move(message)); }

// Only the first failure is stored. Later failures are still returned to their caller, but every
// later call that checks failed_ repeats the first one.
std::unexpected<JsonError> JsonReader::fail_with(JsonError err) {
    if (!failed_) failed_ = err;
    return std::unexpected(std::move(err));
}

// The position counts only bytes already consumed.
std::unexpected<JsonError> JsonReader::fail(std::string message) { return fail_with(error_at(pos_, std::move(message))); }

// One past pos_, so the column includes the byte being looked at. It is clamped to the text size,
// so an EOF error points just past the last byte.
std::unexpected<JsonError> JsonReader::fail_peek(std::string message) {
    return fail_with(error_at(std::min(pos_ + 1, text_.size()), std::move(message)));
}

// Only these four ASCII bytes count as whitespace; anything else, a byte-order mark included,
// stops the skip.
void JsonReader::skip_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// A missing ':' is reported with the object EOF message, because it is only ever read inside a
// member.
std::expected<void, JsonError> JsonReader::parse_colon() {
    skip_ws();
    if (at_end()) return fail_peek(std::string(eof_object));
    if (peek() != ':') return fail_peek("expected `:`");
    ++pos_;
    return {};
}

// Returns the stored error first, so a spent reader keeps answering with it. A ':' left pending by
// next_key must be consumed before the value's whitespace.
std::expected<void, JsonError> JsonReader::before_value() {
    if (failed_) return std::unexpected(*failed_);
    if (pending_colon_) {
        pending_colon_ = false;
        TW_TRY(parse_colon());
    }
    skip_ws();
    return {};
}

// awaiting_value is cleared before the value is examined. From here on the slot counts as read,
// and the next next_key/next_element will not skip it. The EOF check comes after, so the caller
// may use peek() once this succeeds.
std::expected<void, JsonError> JsonReader::start_value() {
    TW_TRY(before_value());
    if (!frames_.empty()) frames_.back().awaiting_value = false;
    if (at_end()) return fail_peek(std::string(eof_value));
    return {};
}

// If the caller announced a key or element but never read its value, skip_value consumes it (and
// any pending ':'). Because it passes through start_value, this also clears awaiting_value.
std::expected<void, JsonError> JsonReader::skip_if_awaiting() {
    if (failed_) return std::unexpected(*failed_);
    if (!frames_.empty() && frames_.back().awaiting_value) TW_TRY(skip_value());
    return {};
}

// The first letter has already been consumed by the caller. Because pos_ is advanced before the
// comparison, a mismatch is reported just past the wrong byte. Input ending early, such as "nul",
// gives the value EOF message.
std::expected<void, JsonError> JsonReader::parse_ident(std::string_view rest) {
    for (char want : rest) {
        if (at_end()) return fail(std::string(eof_value));
        if (text_[pos_++] != want) return fail("expected ident");
    }
    return {};
}

// With out null the string is only validated. Invalid UTF-8 is remembered in bad_utf8 and reported
// only at the closing quote, so an EOF, a control character or a bad escape later in the same
// string is reported instead.
std::expected<void, JsonError> JsonReader::parse_string(std::string* out) {
    // The opening quote has been consumed.
    bool bad_utf8 = false;
    // Reads exactly four hex digits in either case. If fewer than four bytes remain, pos_ is moved
    // to the end so the EOF error points past the text.
    auto hex4 = [this]() -> std::expected<std::uint32_t, JsonError> {
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return fail(std::string(eof_string));
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_++]);
            if (h < 0) return fail("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        return v;
    };
    for (;;) {
        std::size_t start = pos_;
        // Eight bytes at a time while none is a quote, a backslash or a control character.
        while (text_.size() - pos_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, text_.data() + pos_, 8);
            // SWAR scan of 8 bytes at once. (x - ones) & ~x sets a byte's high bit where x's byte
            // is zero, which here means a quote or a backslash. w - 0x20 per byte sets it where
            // the byte is below 0x20.
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            const std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
            // Borrows move only toward higher-order bytes. So the lowest-order matching byte is
            // always flagged, and a borrow can at most add spurious flags above it. A spurious
            // flag only ends the fast loop, because the byte loop below finds the exact stop.
            const std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | (w - ones * 0x20);
            // Masking with ~w drops flags on bytes with their own high bit set, so UTF-8 lead and
            // continuation bytes never stop the scan.
            if ((hit & ~w & highs) != 0) break;
            pos_ += 8;
        }
        // Finishes the fewer-than-8-byte tail and locates the exact stopping byte after a
        // fast-loop break.
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        // A run ends only at a quote, a backslash or a byte below 0x20, all ASCII, so no valid
        // multi-byte sequence is split between two runs when each run is validated on its own.
        std::string_view raw = text_.substr(start, pos_ - start);
        if (!is_valid_utf8(raw)) {
            bad_utf8 = true;
        } else if (out) {
            out->append(raw);
        }
        if (at_end()) return fail(std::string(eof_string));
        char c = text_[pos_++];
        if (c == '"') {
            if (bad_utf8) return fail("invalid unicode code point");
            return {};
        }
        // Any byte other than a quote or a backslash that ends a run is below 0x20.
        if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");

        if (at_end()) return fail(std::string(eof_string));
        char e = text_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                auto first = hex4();
                if (!first) return std::unexpected(first.error());
                std::uint32_t cp = *first;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    for (char want : {'\\', 'u'}) {
                        if (at_end()) return fail(std::string(eof_string));
                        if (text_[pos_++] != want) return fail("unexpected end of hex escape");
                    }
                    auto second = hex4();
                    if (!second) return std::unexpected(second.error());
                    if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                if (out) append_utf8(*out, cp);
                // Continues the loop because the code point is already appended; otherwise the
                // zero in plain would be appended as well.
                continue;
            }
            default:
                return fail("invalid escape");
        }
        if (out) *out += plain;
    }
}

// Integer digits are accumulated into a u64. Once a digit would overflow it, overflow is set and
// later digits are consumed but not added. For example, 18446744073709551616 (2^64) goes down the
// floating-point path.
std::expected<JsonReader::Number, JsonError> JsonReader::parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        ++pos_;
    }
    if (at_end()) return fail(std::string(eof_value));
    const std::size_t int_start = pos_;
    char first = text_[pos_++];
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero may not be followed by another digit. "01" fails, with the error including
    // the '1'.
    if (first == '0') {
        if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        magnitude = static_cast<std::uint64_t>(first - '0');
        while (!at_end() && is_digit(peek())) {
            auto d = static_cast<std::uint64_t>(peek() - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
            } else if (!overflow) {
                magnitude = magnitude * 10 + d;
            }
            ++pos_;
        }
    } else {
        return fail("invalid number");
    }
    const std::size_t int_end = pos_;

    bool integral = true;
    std::size_t frac_start = pos_, frac_end = pos_;
    // A '.' needs at least one digit after it: "1." is an EOF error and "1.x" is an invalid
    // number.
    if (!at_end() && peek() == '.') {
        integral = false;
        ++pos_;
        frac_start = pos_;
        if (at_end()) return fail_peek(std::string(eof_value));
        if (!is_digit(peek())) return fail_peek("invalid number");
        while (!at_end() && is_digit(peek())) ++pos_;
        frac_end = pos_;
    }
    // The exponent stops growing once it reaches 1e9, so it cannot overflow long long. It is used
    // only to classify out-of-range results, since from_chars reads the exponent from the text
    // itself.
    long long exponent = 0;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        integral = false;
        ++pos_;
        bool exp_negative = false;
        if (!at_end() && (peek() == '+' || peek() == '-')) exp_negative = text_[pos_++] == '-';
        if (at_end()) return fail(std::string(eof_value));
        char d = text_[pos_++];
        if (!is_digit(d)) return fail("invalid number");
        exponent = d - '0';
        while (!at_end() && is_digit(peek())) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }

    // Kinds in order: non-negative integers become u64, "-0" becomes the float -0.0, and negatives
    // down to -2^63 become i64. Everything else, including fractions, exponents and overflowing
    // integers, is parsed as a double.
    Number n{Number::f64};
    if (integral && !overflow) {
        if (!negative) {
            n.kind = Number::u64;
            n.u = magnitude;
            return n;
        }
        if (magnitude == 0) {
            n.f = -0.0;
            return n;
        }
        if (magnitude <= (std::uint64_t{1} << 63)) {
            n.kind = Number::i64;
            // -2^63 is set directly because negating 2^63 as int64_t would overflow.
            // "-9223372036854775808" gives INT64_MIN, and "-9223372036854775809" falls through to
            // from_chars.
            n.i = magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(magnitude);
            return n;
        }
    }
    double value = 0;
    // Parses the whole span from start, sign included, so the double is correctly rounded from the
    // full text.
    auto res = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (res.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal exponent of the first significant digit.
        long long sci = 0;
        bool found = false;
        for (std::size_t i = int_start; i < int_end; ++i) {
            if (text_[i] != '0') {
                sci = static_cast<long long>(int_end - i) - 1 + exponent;
                found = true;
                break;
            }
        }
        if (!found) {
            for (std::size_t i = frac_start; i < frac_end; ++i) {
                if (text_[i] != '0') {
                    sci = -static_cast<long long>(i - frac_start) - 1 + exponent;
                    found = true;
                    break;
                }
            }
        }
        if (found && sci > 0) return fail("number out of range");
        // Underflow is not an error: the value becomes a zero carrying the number's sign.
        value = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc{}) {
        return fail("invalid number");
    }
    n.f = value;
    return n;
}

namespace {

std::string describe_number(double f) { return "floating point `" + json_number_text(f) + "`"; }

}  // namespace

// Precondition: the reader is not at the end, as guaranteed by start_value in every caller. A
// scalar of the wrong kind is consumed so the error sits just after it, and its own text is
// quoted. '[' and '{' are not consumed, so their error sits before the bracket. A syntax error
// inside the scalar is returned in place of the type error.
std::unexpected<JsonError> JsonReader::invalid_type(std::string_view expected) {
    std::string unexpected;
    switch (peek()) {
        case 'n':
            ++pos_;
            if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
            unexpected = "null";
            break;
        case 't':
            ++pos_;
            if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
            unexpected = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
            unexpected = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string s;
            if (auto r = parse_string(&s); !r) return std::unexpected(r.error());
            unexpected = describe_unexpected_string(s);
            break;
        }
        case '[':
            unexpected = "sequence";
            break;
        case '{':
            unexpected = "map";
            break;
        default: {
            if (peek() != '-' && !is_digit(peek())) return fail_peek("expected value");
            auto n = parse_number();
            if (!n) return std::unexpected(n.error());
            if (n->kind == Number::u64) {
                unexpected = "integer `" + std::to_string(n->u) + "`";
            } else if (n->kind == Number::i64) {
                unexpected = "integer `" + std::to_string(n->i) + "`";
            } else {
                unexpected = describe_number(n->f);
            }
        }
    }
    return fail(invalid_type_message(unexpected, expected));
}

// Uses before_value, not start_value, so the slot stays unread. If the caller does not read the
// value, the next next_key/next_element skips it. The kind is judged by the first byte only, so
// misspelled literals fail only when read.
std::expected<JsonKind, JsonError> JsonReader::peek_kind() {
    TW_TRY(before_value());
    if (at_end()) return fail_peek(std::string(eof_value));
    switch (peek()) {
        case 'n': return JsonKind::null;
        case 't':
        case 'f': return JsonKind::boolean;
        case '"': return JsonKind::string;
        case '[': return JsonKind::array;
        case '{': return JsonKind::object;
        default:
            if (peek() == '-' || is_digit(peek())) return JsonKind::number;
            return fail_peek("expected value");
    }
}

std::expected<std::string, JsonError> JsonReader::read_string(std::string_view expected) {
    TW_TRY(start_value());
    if (peek() != '"') return invalid_type(expected);
    ++pos_;
    std::string s;
    TW_TRY(parse_string(&s));
    return s;
}

// Integer kinds are converted to double, so integers above 2^53 may round. For example,
// 9007199254740993 becomes 9007199254740992.
std::expected<double, JsonError> JsonReader::read_f64(std::string_view expected) {
    TW_TRY(start_value());
    if (peek() != '-' && !is_digit(peek())) return invalid_type(expected);
    auto n = parse_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::u64: return static_cast<double>(n->u);
        case Number::i64: return static_cast<double>(n->i);
        case Number::f64: break;
    }
    return n->f;
}

// An integer beyond u64 has already become an f64 in parse_number, so it is reported as a floating
// point type error rather than a range error.
std::expected<std::uint64_t, JsonError> JsonReader::read_u64(std::string_view expected) {
    TW_TRY(start_value());
    if (peek() != '-' && !is_digit(peek())) return invalid_type(expected);
    auto n = parse_number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::u64: return n->u;
        case Number::i64: return fail(invalid_value_message("integer `" + std::to_string(n->i) + "`", expected));
        case Number::f64: break;
    }
    return fail(invalid_type_message(describe_number(n->f), expected));
}

// Any other first byte, including '[' or '{', goes to invalid_type, which consumes scalars but not
// containers.
std::expected<bool, JsonError> JsonReader::read_bool(std::string_view expected) {
    TW_TRY(start_value());
    if (peek() == 't') {
        ++pos_;
        TW_TRY(parse_ident("rue"));
        return true;
    }
    if (peek() == 'f') {
        ++pos_;
        TW_TRY(parse_ident("alse"));
        return false;
    }
    return invalid_type(expected);
}

std::expected<nlohmann::json, JsonError> JsonReader::read_value(DuplicateKeys duplicates) {
    nlohmann::json v;
    TW_TRY(walk_value(&v, duplicates));
    return v;
}

// Nothing is built, so duplicate keys go unchecked and the depth limit is off.
std::expected<void, JsonError> JsonReader::skip_value() { return walk_value(nullptr, DuplicateKeys::last_wins); }

// A single loop replaces recursion. Each pass of the outer loop reads one token: a scalar or an
// empty container yields a finished v, while a non-empty container is pushed and the loop goes on
// to its first value. The inner loop then attaches v to the innermost open container and reads
// either ',' (back to the outer loop) or the closing bracket. Closing pops the container and makes
// it the new v, until no container is open.
std::expected<void, JsonError> JsonReader::walk_value(nlohmann::json* out, DuplicateKeys duplicates) {
    TW_TRY(start_value());
    const bool build = out != nullptr;
    // Containers still open inside this value; `built` runs alongside only when building.
    struct Built {
        nlohmann::json value;
        std::string key;
    };
    std::vector<bool> open_is_array;
    std::vector<Built> built;
    // Depth counts the reader's frames plus the containers open here, and is checked before an
    // empty container is recognised. With max_depth 128 and 2 frames open, the 127th nested '['
    // fails.
    auto depth_exceeded = [&] { return build && frames_.size() + open_is_array.size() >= max_depth_; };
    auto open = [&](bool is_array) {
        open_is_array.push_back(is_array);
        if (build) built.push_back({is_array ? nlohmann::json::array() : nlohmann::json::object(), {}});
    };
    // Reads a member name (opening quote next) into the innermost object, then the ':'.
    auto read_key = [&]() -> std::expected<void, JsonError> {
        ++pos_;
        if (!build) {
            TW_TRY(parse_string(nullptr));
            return parse_colon();
        }
        Built& top = built.back();
        top.key.clear();
        TW_TRY(parse_string(&top.key));
        // The check runs against the members built so far. With last_wins, the assignment in the
        // inner loop simply overwrites the earlier value.
        if (duplicates == DuplicateKeys::reject && top.value.contains(top.key)) {
            return fail("duplicate key `" + top.key + "`");
        }
        return parse_colon();
    };

    nlohmann::json v;
    for (;;) {
        skip_ws();
        if (at_end()) return fail_peek(std::string(eof_value));
        // complete stays true unless a non-empty container was opened, and then the outer loop
        // must read its first value before anything is attached.
        bool complete = true;
        switch (peek()) {
            case 'n':
                ++pos_;
                TW_TRY(parse_ident("ull"));
                v = nullptr;
                break;
            case 't':
                ++pos_;
                TW_TRY(parse_ident("rue"));
                v = true;
                break;
            case 'f':
                ++pos_;
                TW_TRY(parse_ident("alse"));
                v = false;
                break;
            case '"': {
                ++pos_;
                std::string s;
                TW_TRY(parse_string(build ? &s : nullptr));
                v = std::move(s);
                break;
            }
            case '[':
                if (depth_exceeded()) return fail_peek("recursion limit exceeded");
                ++pos_;
                skip_ws();
                if (at_end()) return fail_peek(std::string(eof_list));
                if (peek() == ']') {
                    ++pos_;
                    v = nlohmann::json::array();
                } else {
                    open(true);
                    complete = false;
                }
                break;
            case '{':
                if (depth_exceeded()) return fail_peek("recursion limit exceeded");
                ++pos_;
                skip_ws();
                if (at_end()) return fail_peek(std::string(eof_object));
                if (peek() == '}') {
                    ++pos_;
                    v = nlohmann::json::object();
                } else if (peek() == '"') {
                    open(false);
                    TW_TRY(read_key());
                    complete = false;
                } else {
                    // After '{' only '}' or a quoted key may follow; a comma or bare word here
                    // fails.
                    return fail_peek("key must be a string");
                }
                break;
            default: {
                if (peek() != '-' && !is_digit(peek())) return fail_peek("expected value");
                auto n = parse_number();
                if (!n) return std::unexpected(n.error());
                if (n->kind == Number::u64) {
                    v = n->u;
                } else if (n->kind == Number::i64) {
                    v = n->i;
                } else {
                    v = n->f;
                }
            }
        }
        if (!complete) continue;

        // Hand the finished value to its container; close every container that ends here.
        for (;;) {
            if (open_is_array.empty()) {
                if (build) *out = std::move(v);
                return {};
            }
            const bool is_array = open_is_array.back();
            if (build) {
                Built& top = built.back();
                if (is_array) {
                    top.value.push_back(std::move(v));
                } else {
                    // top.key was filled by read_key just before this member's value was read.
                    top.value[top.key] = std::move(v);
                }
            }
            skip_ws();
            if (is_array) {
                if (at_end()) return fail_peek(std::string(eof_list));
                if (peek() == ',') {
                    ++pos_;
                    skip_ws();
                    if (at_end()) return fail_peek(std::string(eof_value));
                    if (peek() == ']') return fail_peek("trailing comma");
                    // The comma has been consumed and the next element is known to start, so the
                    // outer loop reads it.
                    break;
                }
                if (peek() != ']') return fail_peek("expected `,` or `]`");
            } else {
                if (at_end()) return fail_peek(std::string(eof_object));
                if (peek() == ',') {
                    ++pos_;
                    skip_ws();
                    if (at_end()) return fail_peek(std::string(eof_value));
                    if (peek() == '}') return fail_peek("trailing comma");
                    if (peek() != '"') return fail_peek("key must be a string");
                    TW_TRY(read_key());
                    // The next key and its ':' are already read, so the outer loop reads the
                    // member value.
                    break;
                }
                if (peek() != '}') return fail_peek("expected `,` or `}`");
            }
            // Consumes the closing bracket. The finished container becomes v, and the next inner
            // pass hands it to its parent, or returns it if none is open.
            ++pos_;
            open_is_array.pop_back();
            if (build) {
                v = std::move(built.back().value);
                built.pop_back();
            }
        }
    }
}

// Enters an object or array (whichever the caller accepts) and reports whether it was an array.
std::expected<bool, JsonError> JsonReader::open_container(bool object_ok, bool array_ok,
                                                          std::string_view expected) {
    // A type mismatch is reported before the depth limit is checked. The limit counts frames_
    // only.
    TW_TRY(start_value());
    const bool is_array = peek() == '[';
    if (!(object_ok && peek() == '{') && !(array_ok && is_array)) return invalid_type(expected);
    if (frames_.size() >= max_depth_) return fail_peek("recursion limit exceeded");
    ++pos_;
    frames_.push_back({is_array});
    return is_array;
}

std::expected<void, JsonError> JsonReader::begin_object(std::string_view expected) {
    TW_TRY(open_container(true, false, expected));
    return {};
}

std::expected<void, JsonError> JsonReader::begin_array(std::string_view expected) {
    TW_TRY(open_container(false, true, expected));
    return {};
}

std::expected<RecordForm, JsonError> JsonReader::begin_record(std::string_view expected) {
    auto is_array = open_container(true, true, expected);
    if (!is_array) return std::unexpected(is_array.error());
    return *is_array ? RecordForm::array : RecordForm::object;
}

// A value left unread after the previous key is skipped first. The first member needs no comma,
// but later ones do. After the key, awaiting_value and pending_colon_ are set, so the ':' is
// checked by the next read and a missing ':' is reported there, not here.
std::expected<std::optional<std::string>, JsonError> JsonReader::next_key() {
    TW_TRY(skip_if_awaiting());
    assert(!frames_.empty() && !frames_.back().is_array);
    Frame& f = frames_.back();
    skip_ws();
    if (at_end()) return fail_peek(std::string(eof_object));
    if (peek() == '}') {
        ++pos_;
        frames_.pop_back();
        return std::nullopt;
    }
    if (f.first) {
        f.first = false;
        if (peek() != '"') return fail_peek("key must be a string");
    } else if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (at_end()) return fail_peek(std::string(eof_value));
        if (peek() == '}') return fail_peek("trailing comma");
        if (peek() != '"') return fail_peek("key must be a string");
    } else {
        return fail_peek("expected `,` or `}`");
    }
    ++pos_;
    std::string key;
    TW_TRY(parse_string(&key));
    f.awaiting_value = true;
    pending_colon_ = true;
    return key;
}

// Works like next_key but without a key. The element's first byte is not checked until it is read
// or skipped.
std::expected<bool, JsonError> JsonReader::next_element() {
    TW_TRY(skip_if_awaiting());
    assert(!frames_.empty() && frames_.back().is_array);
    Frame& f = frames_.back();
    skip_ws();
    if (at_end()) return fail_peek(std::string(eof_list));
    if (peek() == ']') {
        ++pos_;
        frames_.pop_back();
        return false;
    }
    if (f.first) {
        f.first = false;
    } else if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (at_end()) return fail_peek(std::string(eof_value));
        if (peek() == ']') return fail_peek("trailing comma");
    } else {
        return fail_peek("expected `,` or `]`");
    }
    f.awaiting_value = true;
    return true;
}

// Does not skip an announced but unread element, so it is meant for the point where no element is
// pending. Any further element, after a comma or not, is "trailing characters".
std::expected<void, JsonError> JsonReader::end_array() {
    if (failed_) return std::unexpected(*failed_);
    assert(!frames_.empty() && frames_.back().is_array);
    skip_ws();
    if (at_end()) return fail_peek(std::string(eof_list));
    if (peek() == ']') {
        ++pos_;
        frames_.pop_back();
        return {};
    }
    if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == ']') return fail_peek("trailing comma");
    }
    return fail_peek("trailing characters");
}

// Returns the stored error first, so a reader that failed earlier cannot finish successfully.
std::expected<void, JsonError> JsonReader::finish() {
    if (failed_) return std::unexpected(*failed_);
    skip_ws();
    if (!at_end()) return fail_peek("trailing characters");
    return {};
}

std::expected<void, JsonError> read_record(JsonReader& reader, std::string_view struct_name,
                                           std::span<const RecordField> fields, const RecordFieldReader& read_field) {
    const std::string expected = "struct " + std::string(struct_name);
    auto form = reader.begin_record(expected);
    if (!form) return std::unexpected(form.error());

    // Array form: fields are read by position. If the array closes early, the first required field
    // at or after index i decides the error. For example, with fields a (required), b (optional)
    // and c (required), "[1]" gives "invalid length 2, expected struct S with 3 elements".
    if (*form == RecordForm::array) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                for (std::size_t k = i; k < fields.size(); ++k) {
                    if (fields[k].required) {
                        return std::unexpected(reader.error_here(invalid_length_message(
                            k, expected + " with " + std::to_string(fields.size()) + " elements")));
                    }
                }
                return {};
            }
            TW_TRY(read_field(reader, i));
        }
        // All fields are read, so only ']' may follow; any extra element fails here.
        return reader.end_array();
    }

    std::vector<bool> seen(fields.size(), false);
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // Linear search per key with exact byte comparison; no case folding or escaping is
        // applied.
        auto it = std::find_if(fields.begin(), fields.end(), [&](const RecordField& f) { return f.name == **key; });
        if (it == fields.end()) continue;  // next_key skips the unread value
        const auto index = static_cast<std::size_t>(it - fields.begin());
        // Reported just past the repeated name, before its ':', through error_here, so the reader
        // itself is not marked spent.
        if (seen[index]) return std::unexpected(reader.error_here(duplicate_field_message(it->name)));
        seen[index] = true;
        TW_TRY(read_field(reader, index));
    }
    // Runs only after the closing '}' has been consumed, so a missing field is reported past the
    // brace, in declaration order.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) return std::unexpected(reader.error_here(missing_field_message(fields[i].name)));
    }
    return {};
}

// Duplicate keys are rejected here by default, unlike read_value's own default of last_wins.
std::expected<nlohmann::json, JsonError> parse_json_strict(std::string_view text, std::size_t max_depth,
                                                           DuplicateKeys duplicates) {
    JsonReader reader(text, max_depth);
    auto value = reader.read_value(duplicates);
    // A read error is returned as it is; finish is not reached, so trailing text goes unchecked in
    // that case.
    if (!value) return value;
    TW_TRY(reader.finish());
    return value;
}

std::string describe_unexpected_string(std::string_view value) {
    std::string out = "string \"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        unsigned code = 0;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(value[++i]);  // C1 control
        } else {
            out += static_cast<char>(c);
            continue;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", code);
        out += buf;
    }
    out += '"';
    return out;
}

// Every type not listed, null included, is described as "null".
std::string describe_unexpected(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string: return describe_unexpected_string(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return describe_number(value.get<double>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "null";
    }
}

// The shared wording for a value of the wrong kind, for example "invalid type: null, expected
// u64".
std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
    return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

// The shared wording for a value of the right kind outside what is accepted, as read_u64 uses for
// negative integers.
std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
    return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

// Used by read_record with the index of the first missing required field as length.
std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field) { return "missing field " + quoted(field); }

std::string duplicate_field_message(std::string_view field) { return "duplicate field " + quoted(field); }

}  // namespace tw::base
