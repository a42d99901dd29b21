// Valid skins and their pieces for the skin tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "skins/png_fixture.hpp"
#include "skins/version.hpp"

namespace tw::test {

inline const std::string& png128_base64() {
  static const std::string text = png_base64(make_png(128, 128));
  return text;
}

// A small valid bundle: one layer with a timed action, every section referring to an image.
inline nlohmann::json valid_bundle(const std::string& name = "Fox") {
  nlohmann::json bundle = nlohmann::json::parse(R"({
    "skin": {"formatVersion": 1, "name": "", "cursor": {"hotspot": [4, 4], "layers": [
      {"asset": "assets/a.png", "actions": [{"event": "click", "duration": 200,
        "frames": [{"offset": 0}, {"offset": 0.5, "scale": 2}, {"offset": 1}]}]}]},
      "click": {"asset": "assets/b.png"}},
    "images": {}
  })");
  bundle["skin"]["name"] = name;
  bundle["images"]["assets/a.png"] = png128_base64();
  bundle["images"]["assets/b.png"] = png128_base64();
  return bundle;
}

inline skins::Entry valid_entry(const std::string& id, std::uint64_t revision = 1, const std::string& name = "Fox") {
  return skins::Entry{{id, revision, std::string(64, 'a'), 0}, valid_bundle(name)};
}

inline constexpr char kUuid1[] = "0b8e6a2c-3f41-4d8a-9c1e-5a7b2d9f0e11";
inline constexpr char kUuid2[] = "7f00e9d3-8b2a-4c61-a5d4-2e9c8b7a6f52";
inline constexpr char kUuid3[] = "c3a1b2d4-e5f6-4789-8abc-def012345678";

}  // namespace tw::test
