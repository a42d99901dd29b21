#include "platform/linux/window_fade.hpp"

#include <gtest/gtest.h>

namespace tw::platform::linux_impl {
namespace {

// The curve is CSS `ease`: the window fades as the cursor's own transition would.
TEST(WindowFade, EasesAsTheCursorsTransition) {
  struct Case {
    double t, eased;
  };
  for (const Case c : {Case{0, 0}, Case{0.1, 0.0948}, Case{0.25, 0.4085}, Case{0.5, 0.8024}, Case{0.75, 0.9605},
                       Case{0.9, 0.9943}, Case{1, 1}}) {
    EXPECT_NEAR(css_ease(c.t), c.eased, 1e-4) << c.t;
  }
}

TEST(WindowFade, FadesOverItsTimeAndTurnsBackFromWhereItIs) {
  WindowFade f;
  EXPECT_EQ(f.at(0), 1);  // a window starts shown
  f.start(0, 220, 1000);
  EXPECT_EQ(f.at(1000), 1);
  EXPECT_NEAR(f.at(1110), 1 - 0.8024, 1e-4);
  EXPECT_FALSE(f.done(1219));
  EXPECT_TRUE(f.done(1220));
  EXPECT_EQ(f.at(1220), 0);
  EXPECT_EQ(f.at(5000), 0);

  // Back before the end: from the opacity reached, over the part of the time it goes back over.
  f.set(1);
  f.start(0, 220, 2000);
  const double reached = f.at(2055);
  f.start(1, 220, 2055);
  EXPECT_NEAR(f.at(2055), reached, 1e-9);
  EXPECT_FALSE(f.done(2055 + 220 * (1 - reached) - 1));
  EXPECT_TRUE(f.done(2055 + 220 * (1 - reached)));
  EXPECT_EQ(f.at(3000), 1);

  // Towards where it already is: done at once.
  f.start(1, 220, 4000);
  EXPECT_TRUE(f.done(4000));
  f.set(0);
  EXPECT_EQ(f.at(0), 0);
}

}  // namespace
}  // namespace tw::platform::linux_impl
