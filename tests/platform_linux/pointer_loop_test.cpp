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
#include <X11/extensions/XTest.h>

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
    ASSERT_TRUE(x.start(false)) << x.why;
    auto pf = hp.platform();
    pf.pointer = &pointer;
    pf.taps = &taps;
    pf.clock = &clock;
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

  void TearDown() override {
    stop_thread();
    twtest::end_quietly_when_the_display_goes();
  }

  // Starts the real tap source and waits until it counts presses.
  void start_taps() {
    std::thread([this] { win_native::mouse_hook_thread(*app_); }).detach();
    twtest::wait_until(
        [] { return win_native::tap_counter.load() > 0 || (twtest::run({"xdotool", "click", "1"}), false); }, 1, 10);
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

  // XTest input, as a device makes it (a warp makes none).
  void move_to(int x, int y) {
    XTestFakeMotionEvent(listener, 0, x, y, CurrentTime);
    XSync(listener, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(listener, 1, down, CurrentTime);
    XSync(listener, False);
  }

  // Runs the real loop on its own thread until the end of the test.
  void start_thread() {
    loop = std::thread([this] { overlay::pointer_thread(*app_); });
  }
  void stop_thread() {
    if (!loop.joinable()) return;
    on_stop();
    move_to(1, 1);  // ends a wait
    loop.join();
  }
  void press_twelve_times();

  // The thread's ticks after things settle, over a spell with no input.
  int ticks_while_quiet(std::chrono::milliseconds spell) {
    std::this_thread::sleep_for(100ms);
    const int before = counted.ticks;
    std::this_thread::sleep_for(spell);
    return counted.ticks - before;
  }

  // Waits until an event with this payload was sent `times` times.
  bool seen(const std::string& event, const std::string& payload, std::size_t times = 1) {
    twtest::wait_until([&] { return count(event, payload) >= times; }, 5, 10);
    return count(event, payload) == times;
  }

  // Counts the samples (one position per tick). With hold on, a wait ends only on input.
  struct CountingPointer : platform::Pointer {
    platform::linux_impl::LinuxPointer real;
    std::atomic<int> ticks{0};
    std::atomic<bool> hold{false};
    std::optional<platform::Point> position() override {
      ++ticks;
      return real.position();
    }
    bool primary_down() override { return real.primary_down(); }
    bool wait_for_input(std::int64_t ms) override { return real.wait_for_input(hold && ms > 0 ? 3000 : ms); }
  };

  twtest::XServer x;
  platform::linux_impl::LinuxClock clock;
  CountingPointer counted;
  platform::Pointer& pointer = counted;
  std::thread loop;
  std::function<void()> on_stop = [this] { app_->halt(); };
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

TEST_F(LivePointer, RestingThreadWakesForMovesPressesAndReleases) {
  move_to(100, 100);
  counted.hold = true;
  start_thread();
  ASSERT_TRUE(seen("qlo:cursor", at(100, 100)));
  EXPECT_EQ(ticks_while_quiet(300ms), 0) << "the thread rests while nothing happens";
  move_to(200, 150);
  EXPECT_TRUE(seen("qlo:cursor", at(200, 150)));
  EXPECT_EQ(ticks_while_quiet(300ms), 0);
  button(true);
  EXPECT_TRUE(seen("qlo:down", R"({"down":true})"));
  EXPECT_GE(ticks_while_quiet(100ms), 4) << "8 ms ticks while the button is held";
  button(false);
  EXPECT_TRUE(seen("qlo:down", R"({"down":false})"));
  EXPECT_EQ(ticks_while_quiet(300ms), 0);
  // Moves under the grab the press on the window started wake the thread too.
  button(true);
  move_to(300, 150);
  EXPECT_TRUE(seen("qlo:cursor", at(300, 150)));
  // The tick that sends the position asks for the button after it: a release right away could
  // come first and make the press a tap.
  EXPECT_TRUE(seen("qlo:down", R"({"down":true})", 2));
  button(false);
  EXPECT_TRUE(seen("qlo:down", R"({"down":false})", 2));
}

TEST_F(LivePointer, RestingThreadStillRaisesTheOverlays) {
  move_to(100, 100);
  start_thread();
  const auto rounds = [&] { return hp.windows.raised().size() / app_->state<overlay::Overlays>().hwnds.copy().size(); };
  const int ticks = ticks_while_quiet(1100ms);
  EXPECT_LE(ticks, 13) << "a look every 100 ms at rest (a warp makes no input event)";
  EXPECT_GE(rounds(), 2u);
  // A program that warps the pointer makes no input event: the next look sees it.
  XWarpPointer(listener, None, DefaultRootWindow(listener), 0, 0, 0, 0, 17, 19);
  XSync(listener, False);
  EXPECT_TRUE(seen("qlo:cursor", at(17, 19)));
}

// Presses with the window's grab active; short ones land between two samples now and then, and
// the tap count covers those.
void LivePointer::press_twelve_times() {
  std::this_thread::sleep_for(50ms);
  hp.pages.clear();
  constexpr int kPresses = 12;
  for (int i = 0; i < kPresses; ++i) {
    button(true);
    std::this_thread::sleep_for(i % 3 == 2 ? 1ms : 50ms);
    button(false);
    std::this_thread::sleep_for(60ms);
  }
  std::this_thread::sleep_for(100ms);
  stop_thread();
  EXPECT_EQ(count("qlo:click"), static_cast<std::size_t>(kPresses));
  EXPECT_GE(count("qlo:down", R"({"down":true})"), static_cast<std::size_t>(kPresses * 2 / 3))
      << "every press held over a tick is seen as one";
  EXPECT_EQ(count("qlo:down", R"({"down":true})"), count("qlo:down", R"({"down":false})"));
}

TEST_F(LivePointer, EachPressGivesExactlyOneClick) {
  move_to(400, 300);
  start_taps();
  st = overlay::start_pointer_loop();
  std::atomic<bool> stop{false};
  loop = std::thread([&] {
    while (!stop) {
      tick();
      std::this_thread::sleep_for(8ms);
    }
  });
  on_stop = [&] { stop = true; };
  press_twelve_times();
}

TEST_F(LivePointer, EachPressGivesExactlyOneClickFromTheRestingThread) {
  move_to(400, 300);
  start_taps();
  start_thread();
  press_twelve_times();
}

// A tap and, 4 ms later, a press that is held: the loop samples the held press, the tap source
// has counted both presses by then or soon after, and each gives its click.
TEST_F(LivePointer, TapRightBeforeAHeldPressGivesTwoClicks) {
  move_to(400, 300);
  start_taps();
  start_thread();
  std::this_thread::sleep_for(50ms);
  hp.pages.clear();
  constexpr std::size_t kRounds = 8;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    button(true);
    button(false);
    std::this_thread::sleep_for(4ms);
    button(true);
    // On a busy machine a sample may land inside the tap too: then the tap is a held press of
    // its own, seen down and up before the held one.
    const auto downs = [&] { return count("qlo:down", R"({"down":true})"); };
    const auto ups = [&] { return count("qlo:down", R"({"down":false})"); };
    twtest::wait_until([&] { return downs() >= round; }, 5, 10);
    EXPECT_GE(downs(), round) << "round " << round;
    EXPECT_TRUE(seen("qlo:click", at(400, 300), 2 * round)) << "round " << round;
    button(false);
    twtest::wait_until([&] { return ups() >= round && ups() == downs(); }, 5, 10);
    EXPECT_EQ(ups(), downs()) << "round " << round << ": every press seen held is seen released";
    EXPECT_GE(ups(), round) << "round " << round;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count("qlo:click"), 2 * kRounds);
}

}  // namespace
}  // namespace tw::test
