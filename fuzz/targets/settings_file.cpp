// settings.json as the program reads it at start.
#include "lib/settings.hpp"

#include "round_trip.hpp"

#include <cstddef>
#include <cstdint>

// Input bytes are read as settings text; any settings that parse must, written to JSON and parsed
// again, write the same JSON, or the run traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_round_trip(std::string_view(reinterpret_cast<const char*>(data), size),
                   [](std::string_view t) { return tw::core::parse_settings(t); },
                   [](const auto& s) { return tw::core::settings_to_json(s); });
  return 0;
}
