/*
 * Reads UUID text into 16 bytes, writes bytes back as hex, and draws random bytes for UUIDs, raw
 * byte strings and alphanumeric tokens. parse_uuid strips a "urn:uuid:" prefix or surrounding
 * braces, rejects any character that is neither hex nor a hyphen, then checks either the 32-digit
 * length or the 8-4-4-4-12 grouping, and converts the 32 collected digits in pairs. format_uuid
 * inserts hyphens into the output of format_uuid_simple. Every random function draws through
 * secure_random_fill, which loops on getrandom and aborts the process when no bytes can be had.
 */
#include "base/uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tw::base {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shows one character of the input for an error text, decoding UTF-8 so that a non-ASCII
// character is named as itself rather than as a stray byte.
std::string char_at(std::string_view text, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(text[i]);
    len = 1;
    // Lead bytes C2 to F4 open 2- to 4-byte sequences, and only the continuation-byte pattern is
    // checked; for example "é" (C3 A9) comes back whole with len 2.
    if (b >= 0xC2 && b <= 0xF4) {
        std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (i + want <= text.size()) {
            bool ok = true;
            for (std::size_t k = 1; k < want; ++k) {
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) ok = false;
            }
            if (ok) {
                len = want;
                return std::string(text.substr(i, want));
            }
        }
    }
    // A control byte, or a non-ASCII byte that did not form a sequence, is written as an escape;
    // for example 0x80 becomes "\x80".
    if (b < 0x20 || b >= 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", b);
        return buf;
    }
    return std::string(1, static_cast<char>(b));
}

// 1-based character position of byte offset i (counting UTF-8 sequences as one).
std::size_t char_position(std::string_view text, std::size_t i) {
    std::size_t pos = 1;
    for (std::size_t k = 0; k < i; ++k) {
        // Counts every byte that is not a continuation byte (10xxxxxx); for example, in "éx" byte
        // offset 2 gives position 2.
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++pos;
    }
    return pos;
}

std::string invalid_char(std::string_view text, std::size_t i) {
    std::size_t len = 0;
    return "invalid character: expected a hexadecimal digit or `-`, found `" + char_at(text, i, len) +
           "` at position " + std::to_string(char_position(text, i));
}

}  // namespace

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
    constexpr std::string_view urn = "urn:uuid:";
    std::size_t begin = 0;
    std::size_t end = text.size();
    bool framed = false;  // braces or URN: only the hyphenated form may follow
    // The prefix match is case-sensitive, and braces after the prefix are not stripped, so
    // "urn:uuid:{...}" fails the character scan.
    if (text.starts_with(urn)) {
        begin = urn.size();
        framed = true;
    } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        begin = 1;
        end = text.size() - 1;
        framed = true;
    }

    bool hyphens = false;
    // Characters are scanned before any length check, so a bad character is reported even in text
    // of the wrong length.
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] == '-') {
            hyphens = true;
        } else if (hex_value(text[i]) < 0) {
            return std::unexpected(invalid_char(text, i));
        }
    }

    std::string_view body = text.substr(begin, end - begin);
    std::string digits;
    // Only unframed text without hyphens can be the 32-digit form; "{" plus 32 digits plus "}"
    // goes to the group check and fails with a group count of 1.
    if (!hyphens && !framed) {
        if (body.size() != 32) {
            return std::unexpected("invalid length: expected 32 hexadecimal digits or 36 characters in groups of 8-4-4-4-12, found " +
                                   std::to_string(body.size()));
        }
        digits = body;
    } else {
        constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
        std::size_t groups = 1;
        // The group count is the number of hyphens plus one, so an empty body counts as 1 group.
        for (char c : body) groups += c == '-';
        if (groups != 5) {
            return std::unexpected("invalid group count: expected 5, found " + std::to_string(groups));
        }
        std::size_t g = 0;
        std::size_t start = 0;
        // The loop runs to body.size() inclusive so that the last group closes at the end. With
        // exactly 5 groups, g stays within 0..4, and the lengths add up to 32 digits.
        for (std::size_t i = 0; i <= body.size(); ++i) {
            if (i == body.size() || body[i] == '-') {
                if (i - start != lengths[g]) {
                    return std::unexpected("invalid group length in group " + std::to_string(g + 1) + ": expected " +
                                           std::to_string(lengths[g]) + ", found " + std::to_string(i - start));
                }
                digits += body.substr(start, i - start);
                ++g;
                start = i + 1;
            }
        }
    }

    Uuid uuid;
    // Either path leaves exactly 32 hex digits in digits, so every index is valid and hex_value
    // never returns -1 here.
    for (std::size_t i = 0; i < 16; ++i) {
        uuid.bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    }
    return uuid;
}

std::string format_uuid_simple(const Uuid& uuid) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (auto b : uuid.bytes) {
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::string format_uuid(const Uuid& uuid) {
    std::string simple = format_uuid_simple(uuid);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
        // A hyphen before digits 8, 12, 16 and 20 gives the 8-4-4-4-12 layout.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += simple[i];
    }
    return out;
}

void secure_random_fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked for, so each call continues from done; a
        // call interrupted by a signal is retried.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Without a secure source no credential or temporary name can be trusted.
            std::fputs("secure random source unavailable\n", stderr);
            // A return of 0, or any error other than EINTR, ends the process.
            std::abort();
        }
    }
}

std::string secure_random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Fills the string's own buffer in place; n of 0 gives an empty string.
    secure_random_fill(std::span(reinterpret_cast<std::uint8_t*>(out.data()), n));
    return out;
}

Uuid random_uuid_v4() {
    Uuid uuid;
    secure_random_fill(uuid.bytes);
    // Byte 6 keeps its low nibble under version 4, and byte 8 gets top bits 10; for example 0xFF
    // becomes 0x4F and 0xBF.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string random_alnum(std::size_t n) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(n);
    std::uint8_t buf[64];
    // Each round draws 64 bytes. Bytes left over once n characters exist are discarded; for
    // example a byte of 100 gives alphabet[38], 'm', while 250 is skipped.
    while (out.size() < n) {
        secure_random_fill(buf);
        for (auto b : buf) {
            // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
            if (b < 248 && out.size() < n) out += alphabet[b % 62];
        }
    }
    return out;
}

}  // namespace tw::base
