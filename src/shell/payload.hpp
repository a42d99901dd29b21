// How native listeners read the raw payload text that a page sent.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

// Every double quote removed from the start and from the end; nothing else changes.
std::string read_text_argument(std::string_view payload);

// An optional sign, then digits with an optional point and fraction (one side may be empty,
// not both) and an optional exponent, or inf / infinity / nan in any case. Nothing else may
// stand around it. Values beyond the double range read as infinities or zero.
std::optional<double> read_number_argument(std::string_view payload);

// The JSON text a native sender puts on the wire: numbers read back exactly, non-finite
// numbers become null, object keys come out in ascending byte order.
std::string write_payload(const nlohmann::json& value);

}  // namespace tw::shell
