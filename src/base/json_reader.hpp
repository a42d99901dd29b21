#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::base {

// A reading fault with the place where reading stopped: line 1-based, column = bytes read
// on that line (so the column of the last byte looked at, 1-based; 0 at a line's start).
struct JsonError {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;

    // message + " at line L column C"
    std::string to_string() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

enum class JsonKind { null, boolean, number, string, array, object };
enum class RecordForm { object, array };
enum class DuplicateKeys { last_wins, reject };

inline constexpr std::size_t default_json_depth = 128;

// Strict pull reader over UTF-8 JSON text. Whitespace is space, tab, LF and CR only; a
// byte-order mark is not whitespace. Strings must be valid UTF-8. At most max_depth
// containers may be open at once (counting those opened through begin_object/begin_array
// and those inside read_value); nothing here recurses.
//
// Reading a record:
//   JsonReader r(text);
//   auto form = r.begin_record("struct Version");         // '{' or '[', else invalid type
//   if object: while (auto key = r.next_key(), key && *key) { ... r.read_u64() ... }
//              (next_key returns nullopt after consuming '}'; errors raised then with
//               r.error_here(...) sit just past the '}', errors after a key just past it)
//   if array:  for each field: next_element() -> false after consuming ']';
//              when all fields are read: end_array()
//   r.finish();                                            // only whitespace may follow
// After any error the reader is spent: every later call returns the first error again.
class JsonReader {
public:
    explicit JsonReader(std::string_view text, std::size_t max_depth = default_json_depth);

    // Kind of the next value (not consumed). EOF -> "EOF while parsing a value"; a byte
    // that starts no value -> "expected value".
    std::expected<JsonKind, JsonError> peek_kind();

    // Typed reads. `expected` completes "invalid type: ..., expected {expected}" when the
    // value has another kind; such a scalar is consumed first (the error sits after it), a
    // container is not.
    std::expected<std::string, JsonError> read_string(std::string_view expected = "a string");
    // Any JSON number, integers included; a value beyond the f64 range -> "number out of range".
    std::expected<double, JsonError> read_f64(std::string_view expected = "f64");
    // Integers 0..2^64-1 without sign, fraction or exponent. -1 -> "invalid value: integer
    // `-1`, expected u64"; 3.0 -> "invalid type: floating point `3.0`, expected u64".
    std::expected<std::uint64_t, JsonError> read_u64(std::string_view expected = "u64");
    std::expected<bool, JsonError> read_bool(std::string_view expected = "a boolean");
    // Any value. Integers become unsigned (>= 0) or signed (< 0) if they fit, else float;
    // "-0" becomes the float -0.0.
    std::expected<nlohmann::json, JsonError> read_value(DuplicateKeys duplicates = DuplicateKeys::last_wins);
    // Any value, with the same syntax checks as read_value (no depth limit: skipping
    // keeps no recursion and builds nothing).
    std::expected<void, JsonError> skip_value();

    std::expected<void, JsonError> begin_object(std::string_view expected = "a map");
    // Next member name (unescaped), or nullopt after consuming the closing '}'. The
    // separating ':' is read by the next value read; a member whose value the caller did
    // not read is skipped here.
    std::expected<std::optional<std::string>, JsonError> next_key();

    std::expected<void, JsonError> begin_array(std::string_view expected = "a sequence");
    // true: an element follows (read it next); false: the closing ']' has been consumed.
    // An element the caller did not read is skipped here.
    std::expected<bool, JsonError> next_element();
    // Closes an array whose remaining elements are not wanted: ']' must follow, a ','
    // followed by ']' is "trailing comma", anything else "trailing characters".
    std::expected<void, JsonError> end_array();

    // Begins a record that may be given as an object or as an array; any other value is
    // "invalid type: ..., expected {expected}" (e.g. expected = "struct Version").
    std::expected<RecordForm, JsonError> begin_record(std::string_view expected);

    // Only whitespace may remain, else "trailing characters".
    std::expected<void, JsonError> finish();

    // An error at the current position (just past the last byte consumed), for the
    // caller's own faults: missing/duplicate fields, invalid length, invalid value.
    JsonError error_here(std::string message) const;

    std::size_t offset() const { return pos_; }

private:
    std::expected<bool, JsonError> open_container(bool object_ok, bool array_ok, std::string_view expected);
    struct Frame {
        bool is_array;
        bool first = true;
        bool awaiting_value = false;  // a key/element was announced but its value not read
    };
    struct Number {
        enum Kind { u64, i64, f64 } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    JsonError error_at(std::size_t index, std::string message) const;
    std::unexpected<JsonError> fail(std::string message);       // after the last consumed byte
    std::unexpected<JsonError> fail_peek(std::string message);  // including the next byte
    std::unexpected<JsonError> fail_with(JsonError err);

    void skip_ws();
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Consumes a pending ':' and skips whitespace; start_value also marks the enclosing
    // slot as used.
    std::expected<void, JsonError> before_value();
    std::expected<void, JsonError> start_value();
    std::expected<void, JsonError> skip_if_awaiting();
    std::expected<void, JsonError> parse_ident(std::string_view rest);
    std::expected<void, JsonError> parse_string(std::string* out);
    std::expected<Number, JsonError> parse_number();
    std::expected<void, JsonError> parse_colon();
    std::unexpected<JsonError> invalid_type(std::string_view expected);
    std::expected<void, JsonError> walk_value(nlohmann::json* out, DuplicateKeys duplicates);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
    std::vector<Frame> frames_;
    bool pending_colon_ = false;
    std::optional<JsonError> failed_;
};

// One field of a record, in declaration order.
struct RecordField {
    std::string_view name;
    bool required = true;  // false: a missing field keeps the caller's default
};
// Reads the value of fields[index] from the reader (read_string, read_u64, read_value, ...).
using RecordFieldReader = std::function<std::expected<void, JsonError>(JsonReader&, std::size_t index)>;

// Reads one record named struct_name (e.g. "Version") given as an object or an array:
// - object: names matched exactly; other members skipped whatever they hold; a field given
//   twice -> "duplicate field `f`" (just past its name); at the closing brace the first
//   missing required field in declaration order -> "missing field `f`";
// - array: values by position; the array may end before a field that is not required
//   (that field and the rest keep their defaults); ending before a required field ->
//   "invalid length I, expected struct S with N elements" (I = that field's index, just
//   past the ']'); more values than fields -> "trailing characters", "[...,]" -> "trailing comma";
// - anything else -> "invalid type: ..., expected struct S".
std::expected<void, JsonError> read_record(JsonReader& reader, std::string_view struct_name,
                                           std::span<const RecordField> fields, const RecordFieldReader& read_field);

// One JSON value with only whitespace around it, within max_depth nested containers.
// Duplicate member names are rejected ("duplicate key `k`") unless told otherwise.
std::expected<nlohmann::json, JsonError> parse_json_strict(std::string_view text,
                                                           std::size_t max_depth = default_json_depth,
                                                           DuplicateKeys duplicates = DuplicateKeys::reject);

// Vocabulary helpers, so every reader words its faults alike.
// Kind and value as type errors name them: string "x", integer `5`, floating point `1.5`,
// boolean `true`, null, sequence, map.
std::string describe_unexpected(const nlohmann::json& value);
// string "x" with the string quoted and escaped like a debug print (\" \\ \n \r \t \0 \u{1b}).
std::string describe_unexpected_string(std::string_view value);
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);   // invalid type: U, expected E
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);  // invalid value: U, expected E
std::string invalid_length_message(std::size_t length, std::string_view expected);          // invalid length N, expected E
std::string missing_field_message(std::string_view field);                                 // missing field `f`
std::string duplicate_field_message(std::string_view field);                               // duplicate field `f`

}  // namespace tw::base
