// The pointer loop on a real X server, fed by the desktop pointer and tap source, with a window
// that listens for clicks under the pointer: a press on it starts a pointer grab.
#include "lib/app_state.hpp"
#include "overlay/overlays.hpp"
#include "overlay/pointer.hpp"
#include "platform/linux/internal.hpp"
#include "support/app_fixture.hpp"
#include "win_native/mouse_hook.hpp"
#include "xserver.hpp"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tw::test {
namespace {

using namespace std::chrono_literals;

class LivePointer : public AppFixture {
 protected:
  void SetUp() override {
    XInitThreads();
    ASSERT_TRUE(x.start(false)) << "Xvfb cannot start";
    auto pf = hp.platform();
    pf.pointer = &pointer;
    pf.taps = &taps;
    app_ = &shell::App::create(pf, shell::generate_app_context());
    overlay::manage_overlay_state(*app_);
    auto& st = app_->store().emplace<core::AppState>();
    st.fields.enabled = true;
    hp.monitors.set({platform::MonitorInfo{"M", 0, 0, 1280, 800, 1.0, true}});
    overlay::sync_overlays(*app_);
    for (const char* e : {"qlo:cursor", "qlo:down", "qlo:click"}) hp.pages.listen("overlay", e, "overlay");

    // A full-screen window that takes clicks, as most windows under a presenter's pointer do.
    listener = XOpenDisplay(nullptr);
    ASSERT_NE(listener, nullptr);
    Window w = XCreateSimpleWindow(listener, DefaultRootWindow(listener), 0, 0, 1280, 800, 0, 0, 0);
    XSelectInput(listener, w, ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
    XMapWindow(listener, w);
    XSync(listener, False);
  }

  void TearDown() override { twtest::end_quietly_when_the_display_goes(); }

  // Starts the real tap source and waits until it counts presses.
  void start_taps() {
    std::thread([this] { win_native::mouse_hook_thread(*app_); }).detach();
    for (int i = 0; i < 100 && win_native::tap_counter.load() == 0; ++i) {
      twtest::run({"xdotool", "click", "1"});
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(win_native::tap_counter.load(), 0u) << "the tap source counts no presses";
  }

  void tick() { overlay::pointer_tick(*app_, st); }

  // Ticks (8 ms apart) until an event with this payload reached the overlay; the ticks it took.
  int ticks_until(const std::string& event, const std::string& payload, int most = 4) {
    for (int n = 1; n <= most; ++n) {
      tick();
      for (const auto& s : hp.pages.sent_to("overlay", event)) {
        if (s.payload == payload) return n;
      }
      std::this_thread::sleep_for(8ms);
    }
    return -1;
  }

  std::size_t count(const std::string& event, const std::string& payload = "") {
    std::size_t n = 0;
    for (const auto& s : hp.pages.sent_to("overlay", event)) n += payload.empty() || s.payload == payload;
    return n;
  }

  static std::string at(int x, int y) {
    return R"({"x":)" + std::to_string(x) + R"(.0,"y":)" + std::to_string(y) + ".0}";
  }

  twtest::XServer x;
  platform::linux_impl::LinuxPointer pointer;
  platform::linux_impl::LinuxTaps taps;
  shell::App* app_ = nullptr;
  overlay::PointerLoopState st;
  Display* listener = nullptr;
};

TEST_F(LivePointer, MovesWhileHeldAndTheReleaseAreSeenWithinAFewTicks) {
  ASSERT_TRUE(twtest::run({"xdotool", "mousemove", "100", "100"}));
  st = overlay::start_pointer_loop();
  ASSERT_EQ(ticks_until("qlo:cursor", at(100, 100)), 1);
  ASSERT_TRUE(twtest::run({"xdotool", "mousedown", "1"}));
  EXPECT_EQ(ticks_until("qlo:down", R"({"down":true})"), 1);
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(twtest::run({"xdotool", "mousemove", std::to_string(100 + 10 * i), "100"}));
    EXPECT_EQ(ticks_until("qlo:cursor", at(100 + 10 * i, 100)), 1) << "move " << i << " with the button held";
  }
  ASSERT_TRUE(twtest::run({"xdotool", "mouseup", "1"}));
  EXPECT_EQ(ticks_until("qlo:down", R"({"down":false})"), 1);

  // A warp makes no input event; the next tick sees it.
  XWarpPointer(listener, None, DefaultRootWindow(listener), 0, 0, 0, 0, 17, 19);
  XSync(listener, False);
  EXPECT_EQ(ticks_until("qlo:cursor", at(17, 19)), 1);
}

TEST_F(LivePointer, EachPressGivesExactlyOneClick) {
  ASSERT_TRUE(twtest::run({"xdotool", "mousemove", "400", "300"}));
  start_taps();
  st = overlay::start_pointer_loop();
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) {
      tick();
      std::this_thread::sleep_for(8ms);
    }
  });
  std::this_thread::sleep_for(50ms);
  hp.pages.clear();
  constexpr int kPresses = 12;
  for (int i = 0; i < kPresses; ++i) {
    // Short presses land between two samples now and then: the tap count covers those.
    ASSERT_TRUE(twtest::run({"xdotool", "mousedown", "1"}));
    std::this_thread::sleep_for(i % 3 == 2 ? 1ms : 50ms);
    ASSERT_TRUE(twtest::run({"xdotool", "mouseup", "1"}));
    std::this_thread::sleep_for(60ms);
  }
  std::this_thread::sleep_for(100ms);
  stop = true;
  loop.join();
  EXPECT_EQ(count("qlo:click"), static_cast<std::size_t>(kPresses));
  EXPECT_GE(count("qlo:down", R"({"down":true})"), static_cast<std::size_t>(kPresses * 2 / 3))
      << "every press held over a tick is seen as one";
  EXPECT_EQ(count("qlo:down", R"({"down":true})"), count("qlo:down", R"({"down":false})"));
}

}  // namespace
}  // namespace tw::test
