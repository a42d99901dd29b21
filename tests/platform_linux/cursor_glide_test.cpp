#include "platform/linux/cursor_glide.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

using Send = CursorGlide::Send;

// The smoothing matches the page's own: pinned at rest, trailing by the factor from 8 px a frame
// on, caught up in the first frame without a new position.
TEST(CursorGlide, SmoothsLikeThePage) {
  CursorGlide g;
  g.page(0.24, false);
  g.target(100, 50, 0);
  EXPECT_TRUE(g.settled());
  EXPECT_EQ(g.x(), 100);

  // 10 px a frame: past 8 px, the factor itself.
  g.target(110, 50, 16.7);
  ASSERT_TRUE(g.step_due(16.7));
  g.step(16.7);
  EXPECT_NEAR(g.x(), 100 + 10 * 0.24, 1e-9);
  EXPECT_FALSE(g.settled());
  // 4 px a frame: half-way between pinned and the factor.
  g.target(114, 50, 33.4);
  g.step(33.4);
  const double k = 1 - 0.76 * 0.5;
  EXPECT_NEAR(g.x(), 102.4 + (114 - 102.4) * k, 1e-9);
  // Steps come at most once a frame.
  g.target(118, 50, 38);
  EXPECT_FALSE(g.step_due(38));
  // A frame without a new position: caught up.
  g.step(55);
  EXPECT_FALSE(g.settled());
  g.step(72);
  EXPECT_TRUE(g.settled());
  EXPECT_EQ(g.x(), 118);
  EXPECT_EQ(g.y(), 50);

  // A factor out of range never overshoots; after a leave the next position is pinned.
  g.page(1.7, false);
  g.target(130, 50, 80);
  g.step(80);
  EXPECT_EQ(g.x(), 130);
  g.leave();
  g.target(500, 400, 100);
  EXPECT_EQ(g.x(), 500);
  EXPECT_TRUE(g.settled());
}

// One step a frame, as the page smooths: the cursor after each step, a position a frame.
TEST(CursorGlide, StepsAFrameApartAsThePage) {
  struct Row {
    double lerp;
    std::vector<double> pointer;  // x, one a frame from t=0
    std::vector<double> want;     // the cursor's x after each step from the second position on
  };
  const std::vector<Row> rows = {
      {0.24, {0, 10, 20, 30, 40, 40, 40}, {2.4, 6.624, 12.23424, 18.8980224, 40, 40}},
      {0.5, {0, 4, 8, 12, 12, 12}, {3, 6.75, 10.6875, 12, 12}},
      {0.1, {0, 20, 40, 60, 66, 66, 66, 66}, {2, 5.8, 11.22, 29.0235, 66, 66, 66}},
      {1, {0, 30, 60, 60}, {30, 60, 60}},
  };
  for (const Row& r : rows) {
    CursorGlide g;
    g.page(r.lerp, false);
    g.target(r.pointer[0], 0, 0);
    for (std::size_t i = 1; i < r.pointer.size(); ++i) {
      const double t = static_cast<double>(i) * CursorGlide::kFrameMs;
      g.target(r.pointer[i], 0, t);
      g.step(t);
      EXPECT_NEAR(g.x(), r.want[i - 1], 1e-9) << "factor " << r.lerp << ", step " << i;
    }
  }
}

// Steps that come late close the distance by the frames they stand for: at a steady speed the
// cursor trails no further than with a step every frame, and no less than a frame's worth.
TEST(CursorGlide, LateStepsCatchUpByTheTimeGone) {
  constexpr double kSpeed = 12;  // px a frame
  const double frame_lag = kSpeed * 0.76 / 0.24;  // behind after each step, one a frame
  for (const double frames : {1.0, 1.25, 1.5, 2.0, 3.0}) {
    CursorGlide g;
    g.page(0.24, false);
    g.target(0, 0, 0);
    double lag = 0;
    for (int i = 1; i <= 40; ++i) {
      const double t = i * frames * CursorGlide::kFrameMs;
      g.target(t / CursorGlide::kFrameMs * kSpeed, 0, t);
      g.step(t);
      lag = g.target_x() - g.x();
    }
    EXPECT_LE(lag, frame_lag + 1e-6) << frames << " frames a step";
    EXPECT_GE(lag + frames * kSpeed, frame_lag) << frames << " frames a step";
  }

  // The time at rest is none to catch up on: a pointer setting off moved within one frame.
  CursorGlide g;
  g.page(0.24, false);
  g.target(100, 0, 0);
  g.target(140, 0, 5000);
  g.step(5000);
  EXPECT_NEAR(g.x(), 100 + 40 * 0.24, 1e-9);
}

// What the page is sent, by whether its window follows the cursor and whether the page is still.
TEST(CursorGlide, SendsAGlidingPageOnlyThatThePointerMovesOn) {
  struct Row {
    const char* what;
    bool following, still, before_event;
    double t;
    Send want;
  };
  // After a first position at t=0 (sent plain) and a move at t=20, stepped.
  const std::vector<Row> rows = {
      {"placed: every step", false, true, false, 20, Send::plain},
      {"following, not still: every step", true, false, false, 20, Send::plain},
      {"gliding: told that the pointer moves on", true, true, false, 20, Send::glide},
      {"gliding, another event next", true, true, true, 20, Send::plain},
  };
  for (const Row& r : rows) {
    CursorGlide g;
    g.page(0.24, r.still);
    g.target(0, 0, 0);
    EXPECT_EQ(g.due(0, r.following, false), Send::plain) << r.what;
    g.sent(Send::plain);
    EXPECT_EQ(g.due(1, r.following, false), Send::nothing) << r.what << ": nothing new";
    g.target(20, 0, 20);
    g.step(20);
    ASSERT_FALSE(g.settled());
    EXPECT_EQ(g.due(r.t, r.following, r.before_event), r.want) << r.what;
  }

  // A gliding page: told once that the pointer moves on, and where the cursor rests once the
  // pointer rested.
  CursorGlide g;
  g.page(0.24, true);
  g.target(0, 0, 0);
  g.sent(Send::plain);
  double t = 0;
  std::vector<Send> sent;
  for (int i = 1; i <= 30; ++i) {  // 0.5 s at 60 positions a second
    t = i * 16.7;
    g.target(i * 10.0, 0, t);
    if (g.step_due(t)) g.step(t);
    Send s = g.due(t, true, false);
    g.sent(s);
    if (s != Send::nothing) sent.push_back(s);
  }
  EXPECT_EQ(sent, std::vector<Send>{Send::glide});
  t += 16.7;
  g.step(t);
  ASSERT_TRUE(g.settled());
  EXPECT_EQ(g.due(t, true, false), Send::nothing) << "the pointer may go on";
  EXPECT_EQ(g.due(g.rest_due(), true, false), Send::plain);
  g.sent(Send::plain);
  EXPECT_FALSE(g.page_waits());
  EXPECT_EQ(g.x(), 300);
}

}  // namespace
}  // namespace tw::platform::linux_impl
