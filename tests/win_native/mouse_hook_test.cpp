/*
 * Tests the thread that counts primary-button taps, using the headless tap source. tap_counter
 * packs the number of presses and whether the button is down; tap_presses and tap_down unpack
 * them. Presses are counted from the value before the test, and a source that fails to start
 * leaves exactly one warning line in the log.
 */
#include "support/app_fixture.hpp"

#include "win_native/mouse_hook.hpp"

namespace tw::test {
namespace {

class TapSource : public AppFixture {};

TEST_F(TapSource, CountsEveryPrimaryPressAndTellsWhetherTheLastWasAPress) {
  // The thread is started before any tap, so each press and release below is seen.
  win_native::mouse_hook_thread(app());
  const auto before = win_native::tap_presses(win_native::tap_counter.load());
  const std::vector<std::pair<bool, bool>> steps = {{true, true}, {false, false}, {true, true}, {true, true},
                                                    {false, false}, {false, false}};  // event, down after it
  std::uint64_t presses = 0;
  for (const auto& [pressed, down] : steps) {
    if (pressed) {
      hp.taps.press();
      ++presses;
    } else {
      hp.taps.release();
    }
    const auto counter = win_native::tap_counter.load();
    EXPECT_EQ(win_native::tap_presses(counter) - before, presses);
    // Down follows only the last event, so two releases in a row still read as up.
    EXPECT_EQ(win_native::tap_down(counter), down);
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(TapSource, SourceThatCannotStartLeavesOneWarning) {
  hp.taps.fail = "no XInput2";
  win_native::mouse_hook_thread(app());
  // The expected line is compared byte for byte, including the clock value in brackets and the
  // warning text.
  EXPECT_EQ(log_text(), "[1700000000] [warn] XInput2 挂钩失败,轻触点击兜底不可用(退回纯轮询)\n");
}

}  // namespace
}  // namespace tw::test
