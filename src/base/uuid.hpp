#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tw::base {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or after
// "urn:uuid:"; hex digits in either case. The error names the offending character and its
// 1-based position, the group count, a group's length, or the total length.
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// Lower-case hyphenated, 36 characters.
std::string format_uuid(const Uuid& uuid);
// Lower-case 32 hex digits without hyphens.
std::string format_uuid_simple(const Uuid& uuid);

// Version 4, variant RFC 4122, from the system's secure random source.
Uuid random_uuid_v4();

// Fills from getrandom; aborts if the system cannot supply secure randomness.
void secure_random_fill(std::span<std::uint8_t> out);
std::string secure_random_bytes(std::size_t n);
// n characters drawn uniformly from A-Z, a-z, 0-9.
std::string random_alnum(std::size_t n);

}  // namespace tw::base
