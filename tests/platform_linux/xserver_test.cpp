// The tests' own X servers keep to TW_TEST_DISPLAYS as the end-to-end run's do.
#include "platform_linux/xserver.hpp"

#include <optional>
#include <string>

namespace {

// One value of TW_TEST_DISPLAYS, with whether start() should succeed and the why it should leave
// (empty on success).
struct Case {
  const char* name;
  std::string range;
  bool starts;
  std::string why;
};

TEST(TestXServer, TakesTheFirstFreeDisplayOfTheRange) {
  // The caller's TW_TEST_DISPLAYS is saved and cleared, so that the held server picks any free
  // display itself; it is restored at the end.
  std::optional<std::string> before;
  if (const char* v = std::getenv("TW_TEST_DISPLAYS")) before = v;
  unsetenv("TW_TEST_DISPLAYS");
  twtest::XServer held;
  ASSERT_TRUE(held.start(false)) << held.why;
  const int h = std::stoi(held.display.substr(1));
  // A range holding only the held display, which its lock and socket files mark as taken.
  const std::string all_held = std::to_string(h) + "-" + std::to_string(h);
  // A range that starts at the held display, so the first free one must come after it.
  const std::string wider = std::to_string(h) + "-" + std::to_string(h + 20);
  const Case cases[] = {
      {"every display of the range taken", all_held, false, "no free X display in " + all_held},
      {"the held one first", wider, true, ""},
      {"malformed", "20-x", false, "TW_TEST_DISPLAYS: want FIRST-LAST, got 20-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TW_TEST_DISPLAYS", c.range.c_str(), 1);
    twtest::XServer x;
    EXPECT_EQ(x.start(false), c.starts) << x.display;
    EXPECT_EQ(x.why, c.why);
    if (c.starts) {
      const int d = std::stoi(x.display.substr(1));
      // The display chosen must skip the held one and stay inside the 20 displays of the wider
      // range.
      EXPECT_TRUE(d > h && d <= h + 20) << x.display;
      EXPECT_EQ(std::getenv("DISPLAY"), x.display);
    }
  }
  // Restored even when expectations failed above, since EXPECT does not stop the test.
  if (before) {
    setenv("TW_TEST_DISPLAYS", before->c_str(), 1);
  } else {
    unsetenv("TW_TEST_DISPLAYS");
  }
}

}  // namespace
