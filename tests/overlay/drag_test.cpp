/*
 * Checks the drag-selection band, from the pure geometry of selection_band to
 * check_drag_selection. check_drag_selection runs a wait callback, then sends a qlo:selection band
 * to the overlay of the monitor where the press happened. The band is measured in that monitor's
 * page coordinates, and any band shown on another overlay is first cleared with null. The fixture
 * lays out a 100 % primary and a 200 % monitor to its right and loads a page in each overlay. A
 * mismatched press counter, a change of flags or a reset during the wait cancels the band.
 */
#include "overlay_fixture.hpp"

#include <cmath>

namespace tw::test {
namespace {

using overlay::Band;
using Events = std::vector<std::string>;

struct BandCase {
  double px, py, rx, ry;
  std::optional<Band> band;
};

// The band spans the two x values, is at least 30 wide, and reaches 11 above the higher point and
// 11 below the lower. For a press at (100, 500) and a release at (110, 502): w is max(10, 30) =
// 30, y is 500 - 11 = 489 and h is 2 + 22 = 24.
TEST(SelectionBand, AtLeastThirtyWideAndElevenAboveAndBelow) {
  const double nan = std::nan("");
  const std::vector<BandCase> cases = {
      {100, 500, 300, 500, Band{100, 489, 200, 22}},
      {300, 500, 100, 500, Band{100, 489, 200, 22}},
      {100, 500, 110, 502, Band{100, 489, 30, 24}},
      {50, 250, 60, 250, Band{50, 239, 30, 22}},
      {100, 500, 106, 500, std::nullopt},  // exactly 6
      {100, 500, 100, 494, std::nullopt},
      {100, 500, 100, 600, Band{100, 489, 30, 122}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay::selection_band(c.px, c.py, c.rx, c.ry), c.band) << c.rx << "," << c.ry;
  }
  // A difference that is not a number: the distance counts as far, the width as the minimum.
  auto odd = overlay::selection_band(nan, 500, 300, 500);
  ASSERT_TRUE(odd);
  // With a NaN press x, the band takes its x from the release.
  EXPECT_EQ(odd->x, 300);
  EXPECT_EQ(odd->w, 30);
}

class DragSelection : public OverlayFixture {
 protected:
  DragSelection() {
    // Primary at 100 %; a 200 % monitor whose corner is (1920, 0).
    layout({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 3840, 2160, 2.0)});
    set_flags(true, true);
  }

  std::optional<std::string> shown_on() {
    // shown_on names the overlay whose band is currently remembered as shown, not the last one
    // sent.
    auto shown = overlays().selection.copy();
    return shown ? std::optional(shown->label) : std::nullopt;
  }

  void check(platform::Point press, platform::Point release, std::function<void()> during_wait = [] {}) {
    // The current counter is passed, so the check is not stale unless something presses or resets
    // while during_wait runs.
    overlay::check_drag_selection(app(), {press, release, drag().press_counter.load()}, during_wait);
  }
};

TEST_F(DragSelection, BandGoesToTheOverlayWhereTheDragBegan) {
  // The press is on the 200 % monitor at page ((2020 - 1920) / 2, 500 / 2) = (50, 250), and the
  // release is at page (60, 250). That is 10 apart, so the band is 30 wide at y 239.
  check({2020, 500}, {2040, 500});
  EXPECT_EQ(take_events(), Events{R"(overlay-1 qlo:selection {"h":22.0,"w":30.0,"x":50.0,"y":239.0})"});
  EXPECT_EQ(shown_on(), "overlay-1");

  // Released on the other monitor: measured in the press monitor's page all the same.
  check({1000, 100}, {2020, 100});
  // The earlier band on overlay-1 is cleared first. The new width 2020 - 1000 = 1020 uses the
  // primary's page, whose scale is 1.
  EXPECT_EQ(take_events(), (Events{"overlay-1 qlo:selection null",
                                   R"(overlay qlo:selection {"h":22.0,"w":1020.0,"x":1000.0,"y":89.0})"}));
  EXPECT_EQ(shown_on(), "overlay");
}

TEST_F(DragSelection, AnythingDuringTheWaitCancelsTheBand) {
  const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
      {"a press", [this] { drag().press_counter.fetch_add(1); }},
      {"highlight off", [this] { set_flags(true, false); }},
      {"effects off", [this] { set_flags(false, true); }},
      {"drag state reset", [this] { overlay::reset_drag_state(app()); }},
  };
  for (const auto& [name, interrupt] : interruptions) {
    // Two of the interruptions turn a flag off, so both flags are set again before each case.
    set_flags(true, true);
    check({100, 500}, {300, 500}, interrupt);
    EXPECT_EQ(take_events(), Events{}) << name;
  }
}

TEST_F(DragSelection, StaleCounterShowsNothing) {
  // A counter one ahead of the current one stands for a press that happened after this drag, so
  // the check drops it.
  overlay::check_drag_selection(app(), {{100, 500}, {300, 500}, drag().press_counter.load() + 1}, [] {});
  EXPECT_EQ(take_events(), Events{});
}

TEST_F(DragSelection, ShortInPageDistanceKeepsTheShownBand) {
  check({100, 500}, {300, 500});
  take_events();
  // 8 physical pixels on the 200 % monitor are 4 page pixels.
  check({2020, 500}, {2028, 500});
  EXPECT_EQ(take_events(), Events{});
  // The band from the first check is neither cleared nor replaced.
  EXPECT_EQ(shown_on(), "overlay");
}

TEST_F(DragSelection, DragFromAGapOnlyClearsTheShownBand) {
  check({100, 500}, {300, 500});
  take_events();
  // (100, 1500) lies below the primary and left of the second monitor, so the drag is on no
  // monitor.
  check({100, 1500}, {300, 1500});
  EXPECT_EQ(take_events(), Events{"overlay qlo:selection null"});
  EXPECT_FALSE(shown_on());
  check({100, 1500}, {300, 1500});
  // Nothing is shown any more, so a second drag from the gap sends nothing at all.
  EXPECT_EQ(take_events(), Events{});
}

TEST_F(DragSelection, ClearAllSendsNullToEveryOverlayAndForgets) {
  check({2020, 500}, {2100, 500});
  take_events();
  overlay::clear_all_selections(app());
  // Only the overlays get the null, in label order; the settings page is not told.
  EXPECT_EQ(take_events(), (Events{"overlay qlo:selection null", "overlay-1 qlo:selection null"}));
  EXPECT_FALSE(shown_on());
}

TEST_F(DragSelection, ResetRaisesTheCounterAndForgetsThePress) {
  drag().phase = overlay::Pressed{3, 4};
  auto before = drag().press_counter.load();
  overlay::reset_drag_state(app());
  // Raising the counter makes any check already waiting stale.
  EXPECT_EQ(drag().press_counter.load(), before + 1);
  EXPECT_FALSE(drag().phase);
}

}  // namespace
}  // namespace tw::test
