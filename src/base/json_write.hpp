#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw::base {

// JSON number text of a 64-bit float that reads back to the same value: the shortest
// digits, plain notation for moderate magnitudes with a whole number keeping ".0"
// (1.0, 0.55, 12340000.0, 0.0001), exponent notation otherwise (1e300, 5e-324, 1.5e-7).
// NaN and infinities have no JSON form and give "null".
std::string json_number_text(double value);

// Shortest round-trip decimal in plain notation, never an exponent, whole numbers
// without a fraction: 1.0 -> "1", 1.25 -> "1.25", 1e21 -> "1000000000000000000000".
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string shortest_double_text(double value);

// Appends value as a JSON string: quotation mark, backslash and U+0000..U+001F escaped
// (\b \t \n \f \r, else \u00xx in lower case), every other byte as it is.
void write_json_string(std::string& out, std::string_view value);

// Compact JSON (no whitespace). Object members come in the container's order: sorted by
// key bytes for nlohmann::json, insertion order for nlohmann::ordered_json. Floats use
// json_number_text; integers are written as integers.
void write_json_compact(std::string& out, const nlohmann::json& value);
void write_json_compact(std::string& out, const nlohmann::ordered_json& value);
std::string to_json_compact(const nlohmann::json& value);
std::string to_json_compact(const nlohmann::ordered_json& value);

}  // namespace tw::base
