/*
 * Tests UUID text and the random helpers. parse_uuid accepts hyphenated, simple, braced and
 * urn:uuid forms in either case. format_uuid writes lowercase hyphenated text and
 * format_uuid_simple the 32 digits alone. Parse errors are matched exactly, covering length,
 * characters, group count and group length, and random output is checked for its version digits
 * and its alphabet.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/uuid.hpp"

using namespace tw::base;

namespace {

TEST(base_uuid, accepts_every_textual_form_in_either_case) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (std::string text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "67e5504410b1426f9247bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                             "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto u = parse_uuid(text);
        ASSERT_TRUE(u) << text << ": " << u.error();
        EXPECT_EQ(format_uuid(*u), canonical);
        EXPECT_EQ(format_uuid_simple(*u), "67e5504410b1426f9247bb680e5fe0c8");
    }
}

// Positions count characters from 1, and a non-ASCII character is quoted as its whole UTF-8
// sequence, at 17 right after 16 good characters. Braces are accepted only around the hyphenated
// form, so the braced 32 digits count as a single group.
TEST(base_uuid, errors_name_the_fault) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "invalid length: expected 32 hexadecimal digits or 36 characters in groups of 8-4-4-4-12, found 0"},
        {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected 32 hexadecimal digits or 36 characters in groups of 8-4-4-4-12, found 31"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: expected a hexadecimal digit or `-`, found `g` at position 36"},
        {"skin-67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: expected a hexadecimal digit or `-`, found `s` at position 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8/", "invalid character: expected a hexadecimal digit or `-`, found `/` at position 37"},
        {"67e55044-10b1-42\xE4\xB8\xAD", "invalid character: expected a hexadecimal digit or `-`, found `\xE4\xB8\xAD` at position 17"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: expected a hexadecimal digit or `-`, found `{` at position 1"},
        {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
        {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8-", "invalid group count: expected 5, found 6"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 7"},
        {"urn:uuid:67e55044-10b1-426f-92477-b680e5fe0c8", "invalid group length in group 4: expected 4, found 5"},
    };
    for (const auto& c : cases) {
        auto u = parse_uuid(c.text);
        ASSERT_FALSE(u) << c.text;
        EXPECT_EQ(u.error(), c.message);
    }
}

// Version 4 shows as '4' at index 12 of the simple text, and the variant as 8, 9, a or b at index
// 16. All 64 draws must differ.
TEST(base_uuid, random_v4_sets_version_and_variant) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string s = format_uuid_simple(random_uuid_v4());
        ASSERT_EQ(s.size(), 32u);
        EXPECT_EQ(s[12], '4');
        EXPECT_NE(std::string("89ab").find(s[16]), std::string::npos) << s;
        EXPECT_TRUE(seen.insert(s).second);
    }
}

TEST(base_uuid, random_alnum_uses_letters_and_digits_only) {
    std::string s = random_alnum(4000);
    ASSERT_EQ(s.size(), 4000u);
    std::set<char> chars(s.begin(), s.end());
    // The cast to unsigned char keeps bytes above 0x7f from reaching isalnum as negative values.
    for (char c : chars) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
    EXPECT_EQ(chars.size(), 62u);  // 4000 draws miss one of 62 characters with negligible probability
    // secure_random_bytes returns exactly the count asked, odd sizes included.
    EXPECT_EQ(secure_random_bytes(17).size(), 17u);
}

}  // namespace
