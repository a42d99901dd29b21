#include "support/app_fixture.hpp"

#include "win_native/mouse_hook.hpp"

namespace tw::test {
namespace {

class TapSource : public AppFixture {};

TEST_F(TapSource, CountsEveryPrimaryPress) {
  win_native::mouse_hook_thread(app());
  auto before = win_native::tap_counter.load();
  hp.taps.press();
  hp.taps.press();
  EXPECT_EQ(win_native::tap_counter.load() - before, 2u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(TapSource, SourceThatCannotStartLeavesOneWarning) {
  hp.taps.fail = "no XInput2";
  win_native::mouse_hook_thread(app());
  EXPECT_EQ(log_text(), "[1700000000] [warn] XInput2 挂钩失败,轻触点击兜底不可用(退回纯轮询)\n");
}

}  // namespace
}  // namespace tw::test
