// When the screen counts as painted after a frame: two paints of the root window whose damage
// came after the server took the frame's requests (serials as a fake connection hands them out),
// or one seen since the wait began and then nothing for a while.
#include "platform/linux/screen_paints.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

struct Step {
  enum Kind { sent, paint, look } kind;
  unsigned long serial = 0;  // paint: the last request the server had taken
  double t = 0;              // paint, look: when (ms)
};

struct PaintCase {
  const char* name;
  unsigned long first_serial;  // the connection's next request as the frame is drawn
  std::vector<Step> steps;
  int done_after;  // the step after which the wait is done; -1: never
};

TEST(ScreenPaints, TheScreenCountsAsPaintedAtTheSecondPaintAfterTheFrameWasSentOrAfterOneAndAPause) {
  const std::vector<PaintCase> cases = {
      {"two paints after the frame", 100, {{Step::sent}, {Step::paint, 120}, {Step::paint, 130}}, 2},
      {"paints before the frame went out count for nothing",
       100,
       {{Step::paint, 90}, {Step::paint, 95}, {Step::sent}, {Step::paint, 140}, {Step::paint, 150}},
       4},
      {"paints while the frame is still being drawn count for nothing",
       100,
       {{Step::paint, 120}, {Step::paint, 130}, {Step::sent}, {Step::paint, 150}, {Step::paint, 160}},
       4},
      {"damage the server sent before it took the frame", 100, {{Step::sent}, {Step::paint, 99}, {Step::paint, 110}}, -1},
      {"the serials wrapping around",
       ULONG_MAX - 2,
       {{Step::sent}, {Step::paint, ULONG_MAX}, {Step::paint, 8}, {Step::paint, 9}},
       3},
      {"one paint, then a still screen",
       100,
       {{Step::sent}, {Step::paint, 200, 1000}, {Step::look, 0, 1050}, {Step::look, 0, 1100}},
       3},
      {"one paint, and a look too soon after it", 100, {{Step::sent}, {Step::paint, 200, 1000}, {Step::look, 0, 1099}}, -1},
      {"a look before any paint", 100, {{Step::sent}, {Step::look, 0, 5000}}, -1},
      {"one paint as the frame went out, then a still screen",
       100,
       {{Step::paint, 105, 1000}, {Step::sent}, {Step::look, 0, 1100}},
       2},
      {"a paint made before the frame, then a still screen",
       100,
       {{Step::paint, 90, 1000}, {Step::sent}, {Step::look, 0, 1100}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned long next = c.first_serial;
    int posts = 0;
    ScreenPaints paints([&] { return next; }, [&] { ++posts; }, [] {});
    int done = -1;
    int at = -1;
    (void)paints.after_paints([&] { done = at; });
    // The frame's own requests follow the wait.
    next += 10;
    for (const Step& s : c.steps) {
      ++at;
      if (s.kind == Step::sent) paints.frames_sent();
      if (s.kind == Step::paint) paints.painted(s.serial, s.t);
      if (s.kind == Step::look) paints.quiet(s.t);
    }
    EXPECT_EQ(done, c.done_after);
    EXPECT_EQ(posts, 1);
  }
}

TEST(ScreenPaints, ACancelledWaitNeverRunsAndOthersGoOn) {
  unsigned long next = 10;
  ScreenPaints paints([&] { return next; });
  std::vector<std::string> done;
  const auto first = paints.after_paints([&] { done.push_back("first"); });
  (void)paints.after_paints([&] { done.push_back("second"); });
  next = 20;
  paints.frames_sent();
  paints.cancel(first);
  paints.painted(20, 0);
  paints.painted(21, 1);
  paints.painted(22, 2);
  EXPECT_EQ(done, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace tw::platform::linux_impl
