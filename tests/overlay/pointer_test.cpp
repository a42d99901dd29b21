/*
 * Checks the pointer loop. Each pointer_tick samples the position and the primary button. It sends
 * qlo:cursor to the overlay under the pointer in its page coordinates, and qlo:leave to the
 * overlay the pointer left. It also sends qlo:down to every page on a press and on a release, and
 * qlo:click on each press when effects are on. With highlight also on, a click clears the bands,
 * and a far enough release starts a band check on a separate thread. Presses reported by the tap
 * source between samples are counted as clicks too, and a press seen both ways clicks once. The
 * placed overlays are raised every 480 ms of clock time. pointer_thread paces the ticks with the
 * platform's input wait, and a scripted pointer fed by the headless clock records when it sampled.
 */
#include "overlay_fixture.hpp"

#include "win_native/mouse_hook.hpp"

#include <algorithm>
#include <map>
#include <ranges>

namespace tw::test {
namespace {

using Events = std::vector<std::string>;

class PointerLoop : public OverlayFixture {
 protected:
  PointerLoop() {
    // Primary at 100 %, a 200 % monitor to its right.
    layout({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 3840, 2160, 2.0)});
    // The tap source is set up before the loop state is made, so taps from the first tick on are
    // reported.
    win_native::mouse_hook_thread(app());  // the headless tap source returns once it is set up
    st = overlay::start_pointer_loop();
  }

  // One tick with the pointer at p (none: the sample fails) and the primary button as given.
  Events tick(std::optional<platform::Point> p, bool down = false) {
    // The headless pointer returns these values at the next sample.
    hp.pointer.set(p, down);
    overlay::pointer_tick(app(), st);
    return take_events();
  }

  std::size_t drag_threads() {
    // Check threads are started through the process abstraction, which may record from other
    // threads, so its lock is taken.
    std::lock_guard lock(hp.process.mu);
    return hp.process.threads_started.size();
  }

  overlay::PointerLoopState st;
};

const std::string kDownTrue = R"({"down":true})";
const std::string kDownFalse = R"({"down":false})";

Events down_to_all(const std::string& payload) {
  // qlo:down reaches every page, settings included, in this order.
  return {"overlay qlo:down " + payload, "overlay-1 qlo:down " + payload, "settings qlo:down " + payload};
}

Events concat(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(PointerLoop, MovesFollowThePointerAcrossMonitors) {
  // The first sample always counts as a move.
  EXPECT_EQ(tick({{10, 20}}), Events{R"(overlay qlo:cursor {"x":10.0,"y":20.0})"});
  // A sample at the same position sends nothing.
  EXPECT_EQ(tick({{10, 20}}), Events{});
  // The page point on the 200 % monitor is ((2020 - 1920) / 2, 200 / 2) = (50, 100). The old
  // overlay gets qlo:leave before the new one gets the cursor.
  EXPECT_EQ(tick({{2020, 200}}),
            (Events{"overlay qlo:leave null", R"(overlay-1 qlo:cursor {"x":50.0,"y":100.0})"}));
  EXPECT_EQ(overlays().last_cursor.copy(), (overlay::LastCursor{"overlay-1", 50, 100}));
  EXPECT_EQ(overlays().pointer_label.copy(), "overlay-1");

  // Off every monitor: the overlay that had it is told, and the last position is forgotten.
  EXPECT_EQ(tick({{100, 1500}}), Events{"overlay-1 qlo:leave null"});
  EXPECT_FALSE(overlays().last_cursor.copy());
  EXPECT_FALSE(overlays().pointer_label.copy());
  overlay::resend_last_cursor(app());
  EXPECT_EQ(take_events(), Events{});
  // Off every monitor again, there is no overlay to tell.
  EXPECT_EQ(tick({{100, 1600}}), Events{});

  EXPECT_EQ(tick({{5, 5}}), Events{R"(overlay qlo:cursor {"x":5.0,"y":5.0})"});
  overlay::resend_last_cursor(app());
  EXPECT_EQ(take_events(), Events{R"(overlay qlo:cursor {"x":5.0,"y":5.0})"});
}

TEST_F(PointerLoop, ResendBeforeAnyMoveSendsNothing) {
  overlay::resend_last_cursor(app());
  EXPECT_EQ(take_events(), Events{});
}

TEST_F(PointerLoop, FailedSampleSkipsTheWholeTick) {
  tick({{10, 10}});
  EXPECT_EQ(tick(std::nullopt, true), Events{});
  // The failed sample's button state is ignored as well, so no press is recorded.
  EXPECT_FALSE(st.was_down);
  EXPECT_EQ(drag().press_counter.load(), 0u);
}

struct PressCase {
  bool enabled, sel_hi;
  Events on_press;  // after qlo:down to every window
};

TEST_F(PointerLoop, PressesBroadcastDownAndClickOnlyWithEffects) {
  const Events clear_bands = {"overlay qlo:selection null", "overlay-1 qlo:selection null"};
  const std::vector<PressCase> cases = {
      {false, false, {}},
      {false, true, {}},
      {true, false, {R"(overlay qlo:click {"x":30.0,"y":40.0})"}},
      {true, true, concat({R"(overlay qlo:click {"x":30.0,"y":40.0})"}, clear_bands)},
  };
  tick({{30, 40}});
  for (const auto& c : cases) {
    set_flags(c.enabled, c.sel_hi);
    auto before = drag().press_counter.load();
    EXPECT_EQ(tick({{30, 40}}, true), concat(down_to_all(kDownTrue), c.on_press)) << c.enabled << c.sel_hi;
    EXPECT_EQ(drag().press_counter.load(), before + 1);
    // A held button is not a new press.
    EXPECT_EQ(tick({{30, 40}}, true), Events{}) << "held";
    EXPECT_EQ(tick({{30, 40}}, false), down_to_all(kDownFalse));
  }
}

TEST_F(PointerLoop, ReleaseWhileNotTrackingStillEndsThePress) {
  set_flags(true, false);
  tick({{30, 40}});
  for (int round = 0; round < 2; ++round) {
    // Without highlight the press is not tracked, yet the release still broadcasts qlo:down false,
    // so a second round starts cleanly.
    EXPECT_EQ(tick({{30, 40}}, true), concat(down_to_all(kDownTrue), {R"(overlay qlo:click {"x":30.0,"y":40.0})"}))
        << round;
    EXPECT_EQ(tick({{30, 40}}, false), down_to_all(kDownFalse)) << round;
  }
  EXPECT_EQ(drag().press_counter.load(), 2u);
}

TEST_F(PointerLoop, PressTrackedOnlyWithEffectsAndHighlight) {
  set_flags(true, true);
  tick({{30, 40}}, true);
  // The tracked press keeps its position.
  EXPECT_EQ(drag().phase, (overlay::Pressed{30, 40}));
  tick({{30, 40}}, false);
  EXPECT_FALSE(drag().phase);

  set_flags(true, false);
  drag().phase = overlay::Pressed{1, 1};
  tick({{30, 40}}, true);
  // A press without highlight also drops a phase left from earlier.
  EXPECT_FALSE(drag().phase);
}

TEST_F(PointerLoop, TapBetweenTicksClicksOnce) {
  set_flags(true, false);
  tick({{30, 40}});
  hp.taps.press();
  hp.taps.release();
  // The tap came and went between samples, so the sampling never saw it; the click comes from the
  // tap source alone.
  EXPECT_EQ(tick({{30, 40}}), Events{R"(overlay qlo:click {"x":30.0,"y":40.0})"});
  EXPECT_EQ(drag().press_counter.load(), 1u);
  EXPECT_EQ(tick({{30, 40}}), Events{});

  // A press the sampling sees is counted by the tap source too, but clicks only once.
  hp.taps.press();
  // The tap source and the sampling both report this press, yet the counter and the clicks grow by
  // one.
  EXPECT_EQ(tick({{30, 40}}, true), concat(down_to_all(kDownTrue), {R"(overlay qlo:click {"x":30.0,"y":40.0})"}));
  EXPECT_EQ(tick({{30, 40}}, true), Events{});
  hp.taps.release();
  EXPECT_EQ(tick({{30, 40}}, false), down_to_all(kDownFalse));
  EXPECT_EQ(tick({{30, 40}}), Events{});
  EXPECT_EQ(drag().press_counter.load(), 2u);

  // Two taps between two samples are two clicks.
  for (int i = 0; i < 2; ++i) {
    hp.taps.press();
    hp.taps.release();
  }
  // Both taps between the same two samples click, one after the other.
  EXPECT_EQ(tick({{30, 40}}), (Events{R"(overlay qlo:click {"x":30.0,"y":40.0})", R"(overlay qlo:click {"x":30.0,"y":40.0})"}));
  EXPECT_EQ(drag().press_counter.load(), 4u);
}

// Primary presses (true) and releases at times in ms. The tap source reports each `lag` ms after
// it happened, in order; the loop samples every 8 ms from `phase`.
struct TapScript {
  const char* name;
  std::vector<std::pair<int, bool>> input;
};

// For each script, lag and phase, a loop steps t in 8 ms ticks. At each step it delivers the tap
// reports whose time plus lag has come, then samples the button as it is at t. The assertion
// inside the loop checks that the clicks so far never exceed the presses that have happened. At
// the end the clicks must equal the presses.
TEST_F(PointerLoop, EveryPressIsOneClickWhateverTheTapSourcesLag) {
  set_flags(true, false);
  const std::vector<TapScript> scripts = {
      {"a tap", {{0, true}, {1, false}}},
      {"a held press", {{0, true}, {50, false}}},
      {"two taps 3 ms apart", {{0, true}, {1, false}, {3, true}, {4, false}}},
      {"a tap and a held press 4 ms later", {{0, true}, {1, false}, {5, true}, {60, false}}},
      {"a tap and a held press 12 ms later", {{0, true}, {1, false}, {13, true}, {60, false}}},
      {"two taps and a held press", {{0, true}, {1, false}, {3, true}, {4, false}, {6, true}, {70, false}}},
      {"a held press and a tap 2 ms after its release", {{0, true}, {40, false}, {42, true}, {43, false}}},
  };
  for (const auto& script : scripts) {
    // The number of presses in the script, which is the number of clicks expected.
    const std::size_t presses = std::ranges::count(script.input | std::views::values, true);
    for (int lag : {0, 2, 5, 9, 17, 30}) {
      for (int phase = 0; phase < 8; ++phase) {
        std::size_t clicks = 0, delivered = 0;
        bool down = false;
        // Starting at phase - 8 puts a tick before any input. Running to the last input + lag + 16
        // lets every report arrive and be sampled.
        for (int t = phase - 8; t <= script.input.back().first + lag + 16; t += 8) {
          for (; delivered < script.input.size() && script.input[delivered].first + lag <= t; ++delivered) {
            if (script.input[delivered].second) {
              hp.taps.press();
            } else {
              hp.taps.release();
            }
          }
          // happened counts the presses made by time t, and down is the button state at t as the
          // sampling sees it.
          std::size_t happened = 0;
          for (const auto& [at, pressed] : script.input) {
            if (at > t) break;
            down = pressed;
            happened += pressed ? 1 : 0;
          }
          clicks += std::ranges::count_if(tick({{30, 40}}, down),
                                          [](const std::string& e) { return e.starts_with("overlay qlo:click"); });
          // A click before its press has happened, or a press clicked twice, would push the count
          // over.
          ASSERT_LE(clicks, happened) << script.name << ", lag " << lag << ", phase " << phase << ", at " << t;
        }
        EXPECT_EQ(clicks, presses) << script.name << ", lag " << lag << ", phase " << phase;
      }
    }
  }
}

TEST_F(PointerLoop, TapWithHighlightClearsBandsAndWithoutEffectsOnlyCounts) {
  set_flags(true, true);
  tick({{30, 40}});
  hp.taps.press();
  hp.taps.release();
  // With highlight on, the click is followed by a null band to each overlay.
  EXPECT_EQ(tick({{30, 40}}), (Events{R"(overlay qlo:click {"x":30.0,"y":40.0})", "overlay qlo:selection null",
                                      "overlay-1 qlo:selection null"}));
  set_flags(false, true);
  hp.taps.press();
  hp.taps.release();
  EXPECT_EQ(tick({{30, 40}}), Events{});
  // With effects off, the tap sends nothing but is still counted.
  EXPECT_EQ(drag().press_counter.load(), 2u);
}

TEST_F(PointerLoop, ClickOffEveryMonitorSendsNoClick) {
  set_flags(true, false);
  tick({{100, 1500}});
  // The pointer is on no monitor, so there is no overlay to click, but qlo:down still goes to
  // every page.
  EXPECT_EQ(tick({{100, 1500}}, true), down_to_all(kDownTrue));
}

struct DragCase {
  platform::Point release;
  bool starts_check;
};

TEST_F(PointerLoop, ReleaseFartherThanSixPixelsStartsTheCheck) {
  set_flags(true, true);
  const std::vector<DragCase> cases = {
      {{106, 500}, false}, {{100, 494}, false}, {{110, 500}, true}, {{110, 502}, true}, {{107, 500}, true}};
  for (const auto& c : cases) {
    tick({{100, 500}}, true);
    auto threads = drag_threads();
    // The release tick decides whether a check thread is started.
    tick(c.release, false);
    EXPECT_EQ(drag_threads() - threads, c.starts_check ? 1u : 0u) << c.release.x << "," << c.release.y;
  }
}

TEST_F(PointerLoop, QualifyingDragShowsTheBandAfterTheWait) {
  set_flags(true, true);
  tick({{100, 500}});
  tick({{100, 500}}, true);
  tick({{300, 500}}, false);
  take_events();
  std::function<void()> check;
  {
    std::lock_guard lock(hp.process.mu);
    ASSERT_EQ(hp.process.threads_started.size(), 1u);
    // The started function is copied out under the lock and run here, so the band is checked on
    // the test thread after the wait.
    check = hp.process.threads_started[0].first;
  }
  check();
  // The band from (100, 500) to (300, 500) is 200 wide at y 489, as in SelectionBand.
  EXPECT_EQ(take_events(), Events{R"(overlay qlo:selection {"h":22.0,"w":200.0,"x":100.0,"y":489.0})"});
}

TEST_F(PointerLoop, RaisesThePlacedOverlaysEvery480Ms) {
  auto ids = overlays().hwnds.copy();
  tick({{1, 1}});
  // 1 + 59 ticks, 8 ms apart, reach 472 ms, so nothing is raised yet.
  for (int i = 0; i < 59; ++i) {
    hp.clock.sleep_ms(8);
    tick({{1, 1}});
  }
  EXPECT_TRUE(hp.windows.raised().empty());
  hp.clock.sleep_ms(8);
  // At 480 ms every placed overlay is raised, in the order of the recorded ids.
  tick({{1, 1}});
  EXPECT_EQ(hp.windows.raised(), ids);
  // However few ticks there were meanwhile; raising does not depend on the sample.
  hp.clock.sleep_ms(479);
  // At 959 ms a failed sample shows that raising does not wait for a good sample, and also that
  // 479 ms is too soon.
  tick(std::nullopt);
  EXPECT_EQ(hp.windows.raised().size(), ids.size());
  hp.clock.sleep_ms(1);
  tick(std::nullopt);
  // At 960 ms, 480 ms after the first raise, the overlays are raised again.
  EXPECT_EQ(hp.windows.raised().size(), 2 * ids.size());
}

TEST_F(PointerLoop, TicksTellWhetherAnythingHappened) {
  set_flags(true, true);
  EXPECT_TRUE(overlay::pointer_tick(app(), st)) << "the first sample is a move";
  hp.pointer.set(platform::Point{0, 0}, false);
  // The pointer stays at (0, 0), where the first sample put it, so nothing happens.
  EXPECT_FALSE(overlay::pointer_tick(app(), st));
  const std::vector<std::pair<std::optional<platform::Point>, bool>> active = {
      {{{3, 0}}, false}, {{{3, 0}}, true}, {{{3, 0}}, true}, {{{3, 0}}, false}};  // move, press, held, release
  bool was = false;
  for (const auto& [p, down] : active) {
    if (down && !was) hp.taps.press();  // the tap source reports every press, also one a tick sees
    if (!down && was) hp.taps.release();
    was = down;
    hp.pointer.set(p, down);
    EXPECT_TRUE(overlay::pointer_tick(app(), st)) << down;
  }
  EXPECT_FALSE(overlay::pointer_tick(app(), st));
  hp.taps.press();
  hp.taps.release();
  EXPECT_TRUE(overlay::pointer_tick(app(), st)) << "a tap between two samples";
  EXPECT_FALSE(overlay::pointer_tick(app(), st));
  hp.pointer.set(std::nullopt, true);
  // A failed sample reports nothing, even with the button down.
  EXPECT_FALSE(overlay::pointer_tick(app(), st)) << "a failed sample";
}

// Input at scripted times of the headless clock: the positions it moves the pointer to, and
// input the samples do not show (a wheel). The run halts at the first tick from end_ms on.
struct ScriptedPointer : platform::Pointer {
  // The shared headless clock, which wait_for_input moves forward and position reads.
  platform::headless::HeadlessClock& clock;
  shell::App& app;
  // Each move's time mapped to where the pointer is from then on.
  std::map<std::int64_t, platform::Point> moves;
  // Times of input the samples cannot see, such as a wheel.
  std::vector<std::int64_t> other_input;
  std::int64_t end_ms = 0;
  // With this false, wait_for_input refuses, as on a platform that cannot watch input.
  bool watches = true;
  std::vector<std::int64_t> ticks;  // when position was sampled
  std::int64_t seen_ms = -1;        // input up to here was waited for

  ScriptedPointer(platform::headless::HeadlessClock& c, shell::App& a) : clock(c), app(a) {}

  std::vector<std::int64_t> input() const {
    std::vector<std::int64_t> all = other_input;
    for (const auto& m : moves) all.push_back(m.first);
    std::sort(all.begin(), all.end());
    return all;
  }
  // Each sample records its time, halts the app once end_ms is reached, and returns the latest
  // move at or before now.
  std::optional<platform::Point> position() override {
    const std::int64_t now = clock.steady_now;
    ticks.push_back(now);
    if (now >= end_ms) app.halt();
    return std::prev(moves.upper_bound(now))->second;
  }
  bool primary_down() override { return false; }
  bool wait_for_input(std::int64_t timeout_ms) override {
    // A false return tells the loop that the wait did not happen.
    if (!watches) return false;
    const std::int64_t now = clock.steady_now;
    std::int64_t until = now + timeout_ms;
    // If input came after the last wait and by now, the wait returns at once. Otherwise it sleeps
    // until the next input or the timeout, whichever is sooner.
    for (std::int64_t t : input()) {
      if (t > seen_ms && t <= now) {
        until = now;  // came since the last wait
        break;
      }
      if (t > now) {
        until = std::min(until, t);
        break;
      }
    }
    last = Seen::nothing;
    for (const auto& m : moves) {
      // Any move in the waited span marks moves.
      if (m.first > seen_ms && m.first <= until) last = Seen::moves;
    }
    for (std::int64_t t : other_input) {
      // Input the samples cannot see is checked after the moves, so it marks buttons even when a
      // move came in the same span.
      if (t > seen_ms && t <= until) last = Seen::buttons;  // a wheel turns buttons
    }
    // The clock jumps to the end of the wait, so time passes only through waits.
    clock.steady_now = seen_ms = until;
    return true;
  }
  Seen seen() const override { return last; }
  Seen last = Seen::nothing;
};

TEST_F(PointerLoop, ThreadRestsUntilInputOrTheNextRaise) {
  ScriptedPointer pointer(hp.clock, app());
  app().platform().pointer = &pointer;
  pointer.moves = {{0, {1, 1}}, {1000, {5, 5}}, {1004, {9, 9}}};
  pointer.other_input = {1100, 1109};
  pointer.end_ms = 1900;
  // The run ends once a sample is taken at 1900 ms or later.
  overlay::pointer_thread(app());
  // A move is followed by the next input, a tick (8 ms) later at the soonest, and the loop rests
  // in between with a look every 100 ms; buttons the samples do not show (a wheel) give one more
  // tick 8 ms later and no more than one tick per 4 ms; the raises stay 480 ms apart.
  EXPECT_EQ(pointer.ticks, (std::vector<std::int64_t>{0,    8,    108,  208,  308,  408,  480,  580,  680,  780,
                                                      880,  960,  1000, 1008, 1100, 1108, 1112, 1120, 1220,
                                                      1320, 1420, 1440, 1540, 1640, 1740, 1840, 1920}));
  // Raises come at 480, 960, 1440 and 1920 ms, four rounds over the overlays.
  EXPECT_EQ(hp.windows.raised().size(), 4 * overlays().hwnds.copy().size());
}

TEST_F(PointerLoop, ThreadTicksEvery8MsWhileMovesStreamIn) {
  ScriptedPointer pointer(hp.clock, app());
  app().platform().pointer = &pointer;
  // A move every millisecond from 0 to 40.
  for (int t = 0; t <= 40; ++t) pointer.moves[t] = {t, 1};  // a fast mouse: every millisecond
  pointer.end_ms = 40;
  overlay::pointer_thread(app());
  // Moves every millisecond still give only one tick per 8 ms.
  EXPECT_EQ(pointer.ticks, (std::vector<std::int64_t>{0, 8, 16, 24, 32, 40}));
}

TEST_F(PointerLoop, ThreadTicksEvery8MsWhereInputCannotBeWatched) {
  ScriptedPointer pointer(hp.clock, app());
  app().platform().pointer = &pointer;
  pointer.moves = {{0, {1, 1}}};
  pointer.end_ms = 40;
  pointer.watches = false;
  overlay::pointer_thread(app());
  // Without an input wait, the loop falls back to fixed 8 ms ticks.
  EXPECT_EQ(pointer.ticks, (std::vector<std::int64_t>{0, 8, 16, 24, 32, 40}));
}

TEST_F(PointerLoop, EmitSelectionGoesToEveryWindow) {
  overlay::emit_selection(app(), nullptr);
  // Unlike clear_all_selections, emit_selection sends the null to every window, settings included.
  EXPECT_EQ(take_events(), (Events{"overlay qlo:selection null", "overlay-1 qlo:selection null", "settings qlo:selection null"}));
}

}  // namespace
}  // namespace tw::test
