#include "platform/linux/window_fit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw::platform::linux_impl {
namespace {

// The expected values are consistent with a frame allowance of 16 px in width and 48 px in height.
// For example, 1280x800 gives x = (1280 - 440 - 16) / 2 = 412 and y = (800 - 740 - 48) / 2 = 6,
// while 300x200 shrinks the content to 284x152.
TEST(WindowFit, TheSettingsWindowAndItsFrameStayOnTheWorkArea) {
  struct Case {
    const char* name;
    FitRect workarea;
    FitRect want;  // content size and frame corner
  };
  // A 10x10 work area cannot hold even the allowance, so the content is clamped to 1x1 at the work
  // area's corner.
  const std::vector<Case> cases = {
      {"1280x800: full height, centred", {0, 0, 1280, 800}, {412, 6, 440, 740}},
      {"1024x768: shorter", {0, 0, 1024, 768}, {284, 0, 440, 720}},
      {"1024x768 under a 30 px panel", {0, 30, 1024, 738}, {284, 30, 440, 690}},
      {"1920x1080 right of another monitor", {1280, 0, 1920, 1080}, {1280 + 732, 146, 440, 740}},
      {"a work area narrower than the window", {0, 0, 300, 200}, {0, 0, 284, 152}},
      {"no room at all", {0, 0, 10, 10}, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const FitRect got = fit_window(440, 740, c.workarea);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.x << "," << got.y << " " << got.w << "x" << got.h;
    // The containment checks only apply when the work area is larger than the frame allowance in
    // both directions; the "no room at all" case is exempt.
    if (c.workarea.w >= kFrameAllowanceW + 1 && c.workarea.h >= kFrameAllowanceH + 1) {
      EXPECT_GE(got.x, c.workarea.x) << c.name;
      EXPECT_GE(got.y, c.workarea.y) << c.name;
      EXPECT_LE(got.x + got.w + kFrameAllowanceW, c.workarea.x + c.workarea.w) << c.name;
      EXPECT_LE(got.y + got.h + kFrameAllowanceH, c.workarea.y + c.workarea.h) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw::platform::linux_impl
