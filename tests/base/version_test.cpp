/*
 * Tests is_plain_version and find_version_marker. A plain version is dot-separated digit groups of
 * at most 64 characters, with an optional tag of at most 16 characters after one hyphen. Spaces,
 * newlines and non-ASCII are refused. find_version_marker gives a version only when every complete
 * marker in the bytes holds the same plain one.
 */
#include "base/version.hpp"

#include <gtest/gtest.h>

namespace tw::base {
namespace {

TEST(PlainVersion, DigitsDotsAndAShortTag) {
  const std::pair<std::string, bool> cases[] = {
      {"0.9.4", true},        {"10", true},          {"1.2.3-rc.1", true},  {"1.0-beta2", true},
      {"1.0-" + std::string(16, 'a'), true},          {"1.0-" + std::string(17, 'a'), false},
      {std::string(64, '1'), true},                   {std::string(65, '1'), false},
      {"", false},            {".1", false},         {"1.", false},         {"1..2", false},
      {"v1.0", false},        {"1.0-", false},       {"1.0+build", false},  {"1.0-a b", false},
      {"1.0-\n", false},      {"1.0-é", false},      {"-rc", false},        {"1.0 ", false},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(is_plain_version(text), plain) << text;
}

TEST(VersionMarker, ReadsTheOneVersionAFileCarries) {
  // Wraps a version in the open and close marker text, as a file would carry it.
  auto marker = [](const std::string& v) { return std::string(TW_VERSION_MARKER_OPEN) + v + TW_VERSION_MARKER_CLOSE; };
  const std::string open = TW_VERSION_MARKER_OPEN;
  // An open marker with no close, or with a 100-digit candidate over the 64-character bound,
  // yields no version.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ELF..." + marker("0.9.5") + "...", "0.9.5"},
      {marker("1.0.0-rc.1"), "1.0.0-rc.1"},
      // The reader's own text, followed by no version, stands beside the marker in an executable.
      {open + std::string(1, '\0') + "junk" + marker("0.9.5") + open + "\x01", "0.9.5"},
      {marker("0.9.5") + "x" + marker("0.9.5"), "0.9.5"},
      {marker("0.9.5") + marker("0.9.3"), std::nullopt},  // two versions: which one is it?
      {"no marker at all", std::nullopt},
      {marker("v0.9.5"), std::nullopt},
      {marker("9.9.9 <b>"), std::nullopt},
      {open + "0.9.5", std::nullopt},
      {open + std::string(100, '1') + TW_VERSION_MARKER_CLOSE, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, version] : cases) EXPECT_EQ(find_version_marker(bytes), version) << bytes;
}

}  // namespace
}  // namespace tw::base
