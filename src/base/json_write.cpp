/*
 * Renders doubles and nlohmann JSON values as text. decompose takes the shortest round-trip digits
 * from std::to_chars and splits them into sign, digit string and decimal point position.
 * json_number_text and shortest_double_text differ only in how they lay those digits out.
 * write_compact walks a value recursively, appending to one caller-owned string, and hands strings
 * and keys to write_json_string and floats to json_number_text. As a template it serves both json
 * and ordered_json, keeping the member order each container iterates in.
 */
#include "base/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tw::base {
namespace {

// Shortest round-trip digits without trailing zeros; |value| = 0.digits * 10^point.
struct Decimal {
    bool negative = false;
    std::string digits;
    int point = 0;
};

// Scientific to_chars without a precision gives the shortest digits that read back to the same
// double. For example 1234.5 gives "1.2345e+03": dropping the dot leaves "12345", and the exponent
// 3 plus one gives point 4, so the value is 0.12345 * 10^4. atoi accepts the "+" of the exponent.
Decimal decompose(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    Decimal d;
    if (!s.empty() && s.front() == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    for (char c : s.substr(0, e)) {
        if (c != '.') d.digits += c;
    }
    d.point = std::atoi(std::string(s.substr(e + 1)).c_str()) + 1;
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

template <class Json>
void write_compact(std::string& out, const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            out += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_integer:
            // Signed and unsigned integers are read separately so values above INT64_MAX still
            // print exactly.
            out += std::to_string(value.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            out += json_number_text(value.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            write_json_string(out, value.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                write_compact(out, item);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                write_json_string(out, it.key());
                out += ':';
                write_compact(out, it.value());
            }
            out += '}';
            break;
        }
        // Binary values have no JSON text and come out as null, like discarded ones.
        case nlohmann::json::value_t::binary:
            out += "null";
            break;
    }
}

}  // namespace

std::string json_number_text(double value) {
    if (!std::isfinite(value)) return "null";
    std::string out;
    // Zeros keep their sign: -0.0 gives "-0.0".
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    Decimal d = decompose(value);
    if (d.negative) out += '-';
    const int len = static_cast<int>(d.digits.size());
    // k is the power of ten of the last digit, so k >= 0 means a whole number.
    const int k = d.point - len;  // value = digits * 10^k
    const int kk = d.point;
    // Whole numbers with up to 16 integer digits are written out with ".0": digits "1234" with
    // point 8 gives k = 4 and "12340000.0". 1e16 has point 17 and falls through to the exponent
    // form.
    if (k >= 0 && kk <= 16) {
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The dot goes inside the digits: 1234.5 has digits "12345" and point 4, giving "1234" "."
        // "5".
        out += d.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Leading zeros follow "0.": 0.0001 has digits "1" and point -3, so three zeros come
        // first. 1.5e-7 has point -6 and goes to the exponent form instead.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    } else {
        // The exponent is point - 1 because point counts from before the first digit: 1e300 has
        // point 301.
        out += d.digits[0];
        if (len > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// There is no exponent branch and no ".0" here. For example 1e21 has digits "1" and point 22, so
// 21 zeros follow the 1.
std::string shortest_double_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    Decimal d = decompose(value);
    std::string out;
    if (d.negative) out += '-';
    const int len = static_cast<int>(d.digits.size());
    if (d.point >= len) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - len), '0');
    } else if (d.point > 0) {
        out += d.digits.substr(0, static_cast<std::size_t>(d.point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    }
    return out;
}

void write_json_string(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void write_json_compact(std::string& out, const nlohmann::json& value) { write_compact(out, value); }
void write_json_compact(std::string& out, const nlohmann::ordered_json& value) { write_compact(out, value); }

std::string to_json_compact(const nlohmann::json& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

std::string to_json_compact(const nlohmann::ordered_json& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

}  // namespace tw::base
