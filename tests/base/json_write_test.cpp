/*
 * Checks the text that json_number_text, shortest_double_text and to_json_compact write, and that
 * a written double parses back to the same bits. json_number_text keeps ".0" on whole numbers so
 * they read back as floats. It uses exponents for large and small magnitudes and writes null where
 * JSON has no number. shortest_double_text writes positional digits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "base/json_reader.hpp"
#include "base/json_write.hpp"

using namespace tw::base;

namespace {

// In JSON form 1e-5 and 1e15 stay positional but 1e-6 and 1e16 take exponents. The plain form
// stays positional up to 1e21 and beyond.
TEST(base_json_write, float_text_is_shortest_and_reads_back_exactly) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* json;
        const char* plain;
    } cases[] = {
        {0.55, "0.55", "0.55"},
        {1.0, "1.0", "1"},
        {5.0, "5.0", "5"},
        {1.25, "1.25", "1.25"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e300, "1e300", nullptr},
        {5e-324, "5e-324", nullptr},
        {-1.5e-7, "-1.5e-7", "-0.00000015"},
        {1e-5, "0.00001", "0.00001"},
        {1e-6, "1e-6", "0.000001"},
        {1e15, "1000000000000000.0", "1000000000000000"},
        {1e16, "1e16", "10000000000000000"},
        {1.2345e20, "1.2345e20", "123450000000000000000"},
        {123456.789, "123456.789", "123456.789"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308", nullptr},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_number_text(c.value), c.json);
        if (c.plain) {
            EXPECT_EQ(shortest_double_text(c.value), c.plain);
        }
        auto back = parse_json_strict(json_number_text(c.value));
        ASSERT_TRUE(back) << c.json;
        EXPECT_TRUE(back->is_number_float()) << c.json;  // a whole number stays a float
        // Comparing bits makes -0.0 keep its sign, which an equality test of doubles would miss.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(c.value)) << c.json;
    }
    EXPECT_EQ(json_number_text(std::nan("")), "null");
    EXPECT_EQ(json_number_text(inf), "null");
    EXPECT_EQ(json_number_text(-inf), "null");
    EXPECT_EQ(shortest_double_text(1e21), "1000000000000000000000");
    // 5e-324 in plain form is "0.", then 323 zeros, then "5".
    EXPECT_EQ(shortest_double_text(5e-324).size(), 2 + 323 + 1u);
    EXPECT_EQ(shortest_double_text(std::nan("")), "NaN");
    EXPECT_EQ(shortest_double_text(-inf), "-inf");
}

// Plain objects come out with keys in byte order, so "B" precedes "s". Only the quote, backslash
// and control bytes below 0x20 are escaped, and infinity becomes null. An ordered_json keeps its
// insertion order.
TEST(base_json_write, compact_text_sorts_keys_and_escapes_only_what_json_needs) {
    nlohmann::json v = nlohmann::json::object();
    v["token"] = "t";
    v["server"] = "s";
    v["x"] = {1u, -2, 1.0, nullptr, true, std::numeric_limits<double>::infinity()};
    // The explicit length of 16 keeps every byte of the literal.
    v["s"] = std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xe4\xb8\xad", 16);
    v["B"] = nlohmann::json::object();
    EXPECT_EQ(to_json_compact(v),
              "{\"B\":{},\"s\":\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xe4\xb8\xad\",\"server\":\"s\","
              "\"token\":\"t\",\"x\":[1,-2,1.0,null,true,null]}");
    EXPECT_EQ(to_json_compact(nlohmann::json("abc")), "\"abc\"");

    nlohmann::ordered_json settings;
    settings["lerp"] = 0.55;
    settings["scale"] = 1.0;
    settings["pack"] = "brand";
    settings["enabled"] = true;
    EXPECT_EQ(to_json_compact(settings), R"({"lerp":0.55,"scale":1.0,"pack":"brand","enabled":true})");
}

}  // namespace
