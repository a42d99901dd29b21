/*
 * Tests the strict JSON reader at two levels. parse_json_strict builds a whole value and reports
 * its first fault as text with a line and column. JsonReader walks the input call by call:
 * begin_object and next_key, begin_array and next_element, the typed reads, then finish.
 * read_record hands each field of a record to a callback by its index. Errors are compared as the
 * full text from to_string, so both the wording and the positions are checked, and a failed reader
 * keeps returning its first error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json_reader.hpp"

using namespace tw::base;

namespace {

// Folds both outcomes into one comparable string: "ok", or the error's full text with its
// position.
std::string parse_error(std::string_view text) {
    auto v = parse_json_strict(text);
    return v ? std::string("ok") : v.error().to_string();
}

struct ErrorCase {
    std::string input;
    std::string expected;
};

TEST(base_json_reader, syntax_errors_name_fault_and_position) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n]", "trailing characters at line 3 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":[1,2}", "expected `,` or `]` at line 1 column 10"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[01]", "invalid number at line 1 column 3"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"-1e309", "number out of range at line 1 column 6"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"[1,\n  tru]", "expected ident at line 2 column 6"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1,\"a\":2}", "duplicate key `a` at line 1 column 10"},
        {"{\"a\":{\"b\":1,\"b\":2}}", "duplicate key `b` at line 1 column 15"},
        {"\t\r\n {\"a\" : [ true , false , null ] } \n", "ok"},
    };
    // EXPECT rather than ASSERT, so one wrong message still lets every other row be checked.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.expected) << "input: " << c.input;
}

// Numbers keep the kind their text shows. Values that fit uint64 stay unsigned, and negatives that
// fit int64 are signed integers. An integer past uint64 (2^64 here) becomes a double, and "-0"
// becomes a float so its sign survives. Underflow such as 1e-400 reads as 0 rather than failing,
// while 5e-324, the smallest subnormal, reads exactly.
TEST(base_json_reader, values_keep_number_kinds_and_decode_strings) {
    auto v = parse_json_strict(
        R"({"u":18446744073709551615,"i":-9223372036854775808,"big":18446744073709551616,)"
        R"("nz":-0,"tiny":1e-400,"sub":5e-324,"f":0.55,"s":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t","z":"\u0000"})");
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_TRUE((*v)["u"].is_number_unsigned());
    EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
    EXPECT_EQ((*v)["i"].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE((*v)["big"].is_number_float());
    EXPECT_EQ((*v)["big"].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE((*v)["nz"].is_number_float());
    EXPECT_TRUE(std::signbit((*v)["nz"].get<double>()));
    EXPECT_EQ((*v)["tiny"].get<double>(), 0.0);
    EXPECT_EQ((*v)["sub"].get<double>(), 5e-324);
    EXPECT_EQ((*v)["f"].get<double>(), 0.55);
    EXPECT_EQ((*v)["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
    EXPECT_EQ((*v)["z"].get<std::string>(), std::string(1, '\0'));
}

// By default a repeated key is an error. DuplicateKeys::last_wins instead lets the later value
// replace the earlier one.
TEST(base_json_reader, duplicates_can_keep_the_last_value) {
    auto v = parse_json_strict(R"({"a":1,"a":2})", default_json_depth, DuplicateKeys::last_wins);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 2);
}

// The default depth is 128 levels: 128 brackets parse and the 129th fails at column 129. A million
// open brackets fail at that same column, so the reader stops at the limit rather than recursing
// per bracket. A million braces fail sooner, at column 2, since the second brace is not a string
// key.
TEST(base_json_reader, depth_is_bounded_without_exhausting_the_stack) {
    auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(parse_json_strict(nested(128)));
    EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(parse_error(std::string(1'000'000, '{')), "key must be a string at line 1 column 2");

    // Open record frames count towards the limit.
    JsonReader r("{\"a\":[[1]]}", 2);
    // The limit passed here is 2, and the open object takes one level. So the second "[" at column
    // 7 is already the third level, though the value itself nests only two deep.
    ASSERT_TRUE(r.begin_object());
    ASSERT_TRUE(r.next_key());
    auto err = r.read_value();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().to_string(), "recursion limit exceeded at line 1 column 7");

    // Skipping builds nothing and keeps no recursion, so it takes any nesting.
    std::string deep = "{\"x\":" + nested(100'000) + ",\"id\":\"a\"}";
    JsonReader s(deep);
    ASSERT_TRUE(s.begin_object());
    std::string last;
    // The loop ends on an error (then last is not "id" and the check below fails) or, through the
    // break, on the empty optional that marks the closing brace.
    while (auto key = s.next_key()) {
        ASSERT_TRUE(key) << key.error().to_string();
        if (!*key) break;
        last = **key;
    }
    EXPECT_EQ(last, "id");
    EXPECT_TRUE(s.finish());
}

// A record read the way the subsystems read theirs: object or array form, exact field names,
// duplicates and missing fields reported by the caller at the reader's position.
struct Version {
    // The fields in record order: 0 id, 1 revision, 2 digest, 3 received. The indices in
    // read_version's callback depend on it.
    std::string id;
    std::uint64_t revision = 0;
    std::string digest;
    std::uint64_t received = 0;
};

// The field table lists the names in index order and marks received as not required. The callback
// gets the index of each field met and reads it with the matching typed read. Errors from that
// read are passed up unchanged, keeping their positions.
std::expected<Version, JsonError> read_version(JsonReader& r) {
    static constexpr RecordField fields[] = {{"id"}, {"revision"}, {"digest"}, {"received", false}};
    Version v;
    auto ok = read_record(r, "Version", fields, [&](JsonReader& in, std::size_t i) -> std::expected<void, JsonError> {
        // Indices 0 and 2 are the string fields, 1 and 3 the u64 ones.
        if (i == 0 || i == 2) {
            auto s = in.read_string();
            if (!s) return std::unexpected(s.error());
            (i == 0 ? v.id : v.digest) = *s;
        } else {
            auto n = in.read_u64();
            if (!n) return std::unexpected(n.error());
            (i == 1 ? v.revision : v.received) = *n;
        }
        return {};
    });
    if (!ok) return std::unexpected(ok.error());
    return v;
}

// finish is called only after a successful read, so input left after a valid record is reported as
// its own error.
std::string version_result(std::string_view text) {
    JsonReader r(text);
    auto v = read_version(r);
    if (v) {
        if (auto end = r.finish(); !end) return end.error().to_string();
        return v->id + "/" + std::to_string(v->revision) + "/" + v->digest + "/" + std::to_string(v->received);
    }
    return v.error().to_string();
}

// In object form fields may come in any order and unknown keys are skipped, nested ones included.
// Names match exactly, so "ID" is skipped and "id" counts. A missing field is reported at the
// closing brace, and arrays take three or four elements. A u64 must be integer text: 3.0, 3e2, -0
// and 2^64 arrive as floats and are refused as the wrong type, while -1 has the right type but a
// wrong value.
TEST(base_json_reader, record_reading_follows_the_field_vocabulary) {
    const ErrorCase cases[] = {
        {R"({"id":"a","revision":7,"digest":"b"})", "a/7/b/0"},
        {R"( {"digest":"b","x":{"y":[1,{"z":null}]},"received":9,"id":"a","revision":7} )", "a/7/b/9"},
        {R"(["a",3,"b"])", "a/3/b/0"},
        {R"(["a",3,"b",4])", "a/3/b/4"},
        {"{}", "missing field `id` at line 1 column 2"},
        {R"({"id":"a","digest":"b"})", "missing field `revision` at line 1 column 23"},
        {R"({"id":"a","revision":1})", "missing field `digest` at line 1 column 23"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"received":1,"received":1})", "duplicate field `received` at line 1 column 24"},
        {R"({"ID":"a","id":"b","revision":1,"digest":"c"})", "b/1/c/0"},
        {R"(["a",3])", "invalid length 2, expected struct Version with 4 elements at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Version with 4 elements at line 1 column 2"},
        {R"("x")", "invalid type: string \"x\", expected struct Version at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Version at line 1 column 1"},
        {"null", "invalid type: null, expected struct Version at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct Version at line 1 column 4"},
        {R"({"revision":3.0})", "invalid type: floating point `3.0`, expected u64 at line 1 column 15"},
        {R"({"revision":3e2})", "invalid type: floating point `300.0`, expected u64 at line 1 column 15"},
        {R"({"revision":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        {R"({"revision":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 14"},
        {R"({"revision":"3"})", "invalid type: string \"3\", expected u64 at line 1 column 15"},
        {R"({"revision":null})", "invalid type: null, expected u64 at line 1 column 16"},
        {R"({"revision":[3]})", "invalid type: sequence, expected u64 at line 1 column 12"},
        {R"({"revision":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 32"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"id":{"a":1}})", "invalid type: map, expected a string at line 1 column 6"},
        {R"({"id":"a\nb\u0001","revision":1,"digest":"c"})", "ok"},
        {R"(["a",3,"b",0,5])", "trailing characters at line 1 column 14"},
        {R"(["a",3,"b",0,])", "trailing comma at line 1 column 14"},
        {R"(["a",3,"b",])", "trailing comma at line 1 column 12"},
        {R"({"id":"a","revision":7,"digest":"b",})", "trailing comma at line 1 column 37"},
        {R"({"id":"a","revision":7,"digest":"b"} x)", "trailing characters at line 1 column 38"},
        {R"({"id" "a"})", "expected `:` at line 1 column 7"},
    };
    for (const auto& c : cases) {
        std::string got = version_result(c.input);
        // An "ok" row only checks that no error came back, since every error text carries " at
        // line ".
        if (c.expected == "ok") {
            EXPECT_EQ(got.find(" at line "), std::string::npos) << c.input << " -> " << got;
        } else {
            EXPECT_EQ(got, c.expected) << "input: " << c.input;
        }
    }
}

// Every field is optional, so "{}" and "[]" keep the defaults set before the call. A short array
// fills fields from the front: "[1]" sets only lerp. A fourth element has no field and counts as
// trailing characters. "Lerp" is an unknown name, so its wrongly typed value is skipped.
TEST(base_json_reader, optional_fields_take_defaults_in_both_forms) {
    static constexpr RecordField fields[] = {{"lerp", false}, {"pack", false}, {"enabled", false}};
    auto read = [](std::string_view text) -> std::string {
        double lerp = 0.55;
        std::string pack = "brand";
        bool enabled = true;
        JsonReader r(text);
        auto ok = read_record(r, "Settings", fields, [&](JsonReader& in, std::size_t i) -> std::expected<void, JsonError> {
            switch (i) {
                case 0: if (auto v = in.read_f64()) lerp = *v; else return std::unexpected(v.error()); break;
                case 1: if (auto v = in.read_string()) pack = *v; else return std::unexpected(v.error()); break;
                default: if (auto v = in.read_bool()) enabled = *v; else return std::unexpected(v.error()); break;
            }
            return {};
        });
        // finish runs only after a good read, and its result replaces ok so that one error path
        // serves both.
        if (ok) ok = r.finish();
        if (!ok) return ok.error().to_string();
        return std::to_string(lerp) + "/" + pack + "/" + (enabled ? "on" : "off");
    };
    EXPECT_EQ(read("{}"), "0.550000/brand/on");
    EXPECT_EQ(read("[]"), "0.550000/brand/on");
    EXPECT_EQ(read("[1]"), "1.000000/brand/on");
    EXPECT_EQ(read("[5,\"x\",false]"), "5.000000/x/off");
    EXPECT_EQ(read("[5,\"x\",false,1]"), "trailing characters at line 1 column 14");
    EXPECT_EQ(read("{\"Lerp\":\"no\",\"enabled\":false}"), "0.550000/brand/off");
    EXPECT_EQ(read("{\"pack\":null}"), "invalid type: null, expected a string at line 1 column 12");
    EXPECT_EQ(read("{\"enabled\":1}"), "invalid type: integer `1`, expected a boolean at line 1 column 12");
    EXPECT_EQ(read("{\"lerp\":1,\"lerp\":1}"), "duplicate field `lerp` at line 1 column 16");
    EXPECT_EQ(read("[]x"), "trailing characters at line 1 column 3");
    EXPECT_EQ(read("\"x\""), "invalid type: string \"x\", expected struct Settings at line 1 column 3");
}

// Each case gets a fresh reader and one typed read through a plain function pointer, so the
// lambdas capture nothing. read_f64 also takes integer text, and read_bool takes only true or
// false.
TEST(base_json_reader, typed_reads_name_the_expected_type) {
    struct Case {
        std::string input;
        std::string (*read)(JsonReader&);
        std::string expected;
    };
    auto f64 = [](JsonReader& r) -> std::string {
        auto v = r.read_f64();
        return v ? std::to_string(*v) : v.error().to_string();
    };
    auto boolean = [](JsonReader& r) -> std::string {
        auto v = r.read_bool();
        return v ? (*v ? "true" : "false") : v.error().to_string();
    };
    auto text = [](JsonReader& r) -> std::string {
        auto v = r.read_string();
        return v ? *v : v.error().to_string();
    };
    const Case cases[] = {
        {"5", f64, "5.000000"},
        {"-2.5e1", f64, "-25.000000"},
        {"\"x\"", f64, "invalid type: string \"x\", expected f64 at line 1 column 3"},
        {"1e999", f64, "number out of range at line 1 column 5"},
        {"true", f64, "invalid type: boolean `true`, expected f64 at line 1 column 4"},
        {"1", boolean, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"false", boolean, "false"},
        {"fals", boolean, "EOF while parsing a value at line 1 column 4"},
        {"null", text, "invalid type: null, expected a string at line 1 column 4"},
        {"\"a\\\"b\\u001b\"", text, "a\"b\x1b"},
        {"[\"a\"]", text, "invalid type: sequence, expected a string at line 1 column 0"},
        {"x", text, "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        JsonReader r(c.input);
        EXPECT_EQ(c.read(r), c.expected) << "input: " << c.input;
    }
}

// Once failed, the reader is spent: finish returns an error equal to the first rather than
// reporting a new fault.
TEST(base_json_reader, reader_is_spent_after_an_error) {
    JsonReader r("[1,x]");
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(r.next_element());
    ASSERT_TRUE(r.read_u64());
    ASSERT_TRUE(r.next_element());
    auto first = r.read_u64();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "expected value at line 1 column 4");
    auto again = r.finish();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), first.error());
}

// next_element yields false at the closing bracket. read_version takes either form, so object and
// array elements can be mixed in one list.
TEST(base_json_reader, list_elements_are_read_one_at_a_time) {
    JsonReader r(" [ {\"id\":\"a\",\"revision\":1,\"digest\":\"d\"} , [\"b\",2,\"e\",2] ] ");
    ASSERT_TRUE(r.begin_array());
    std::vector<std::string> ids;
    for (;;) {
        auto more = r.next_element();
        ASSERT_TRUE(more) << more.error().to_string();
        if (!*more) break;
        auto v = read_version(r);
        ASSERT_TRUE(v) << v.error().to_string();
        ids.push_back(v->id);
    }
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST(base_json_reader, peek_kind_and_unexpected_descriptions) {
    JsonReader r(" -1");
    EXPECT_EQ(r.peek_kind().value(), JsonKind::number);
    EXPECT_EQ(describe_unexpected(nlohmann::json("a\"\\\n\t\x01")), "string \"a\\\"\\\\\\n\\t\\u{1}\"");
    EXPECT_EQ(describe_unexpected(nlohmann::json(1.5)), "floating point `1.5`");
    EXPECT_EQ(describe_unexpected(nlohmann::json(-3)), "integer `-3`");
    EXPECT_EQ(describe_unexpected(nlohmann::json(nullptr)), "null");
    EXPECT_EQ(describe_unexpected(nlohmann::json::array()), "sequence");
    EXPECT_EQ(describe_unexpected(nlohmann::json::object()), "map");
    EXPECT_EQ(describe_unexpected(nlohmann::json(false)), "boolean `false`");
}

}  // namespace
