/*
 * Tests that announcing an overlay's page to on_overlay_ready answers that page alone with six
 * state events in a fixed order (pack, enabled, spotlight, precision, lerp, scale), followed by
 * the selection band still shown on that overlay, if any. A later pointer tick then sends a
 * resting pointer's place to the page once. Each test empties the event log with take_events
 * before the step it checks, so only that step's events are compared.
 */
#include "overlay_fixture.hpp"

#include "lib/settings.hpp"
#include "overlay/pointer.hpp"
#include "overlay/ready.hpp"

namespace tw::test {
namespace {

using Events = std::vector<std::string>;

class OverlayReady : public OverlayFixture {
 protected:
  // Settings are stored and monitors laid out before any test runs; the second monitor starts at x
  // 1920 with scale 1.25.
  OverlayReady() {
    app().store().emplace<core::SettingsState>();
    layout({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 1280, 1024, 1.25)});
    hp.pointer.set(std::nullopt, false);  // no sample unless a test places the pointer
  }
};

// The reply to a page announced before anything was applied: an empty pack, every flag off, the
// default lerp and scale.
const Events kStateOfOverlay1 = {R"(overlay-1 qlo:pack "")", "overlay-1 qlo:enabled false",
                                 "overlay-1 qlo:spotlight false", "overlay-1 qlo:precision false",
                                 "overlay-1 qlo:lerp 0.55", "overlay-1 qlo:scale 1.0"};

struct RestingCase {
  const char* name;
  std::optional<platform::Point> at;  // where the pointer rests
  Events placed;                      // what the next tick sends
};

TEST_F(OverlayReady, ThePointerLoopSendsARestingPointersPlaceToTheAnnouncedPageOnce) {
  // The place is relative to the monitor and divided by its scale: (2045, 250) becomes ((2045 -
  // 1920) / 1.25, 250 / 1.25) = (100, 200). Points on the other monitor or off every monitor send
  // nothing.
  const std::vector<RestingCase> cases = {
      {"over the page", {{2045, 250}}, {R"(overlay-1 qlo:cursor {"x":100.0,"y":200.0})"}},
      {"over another page", {{10, 10}}, {}},
      {"off every monitor", {{5000, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh loop state for each case, so no earlier case's sample counts as already sent.
    auto st = overlay::start_pointer_loop();
    hp.pointer.set(c.at, false);
    overlay::pointer_tick(app(), st);  // a move the page was not listening for yet
    take_events();
    overlay::on_overlay_ready(app(), R"("overlay-1")");
    EXPECT_EQ(take_events(), kStateOfOverlay1);
    overlay::pointer_tick(app(), st);
    EXPECT_EQ(take_events(), c.placed);
    // The pointer has not moved since the last tick, so nothing is sent again.
    overlay::pointer_tick(app(), st);
    EXPECT_EQ(take_events(), Events{});
  }
}

TEST_F(OverlayReady, BeforeTheFirstApplyRepliesWithTheStartValues) {
  // Only lerp and scale come from the settings here; the other four events still carry their start
  // values.
  app().state<core::SettingsState>().replace(core::Settings{.lerp = 0.3, .scale = 1.5});
  overlay::on_overlay_ready(app(), R"("overlay-1")");
  EXPECT_EQ(take_events(), (Events{R"(overlay-1 qlo:pack "")", "overlay-1 qlo:enabled false",
                                   "overlay-1 qlo:spotlight false", "overlay-1 qlo:precision false",
                                   "overlay-1 qlo:lerp 0.3", "overlay-1 qlo:scale 1.5"}));
}

TEST_F(OverlayReady, EachPageGetsItsOwnRepliesInOrder) {
  {
    // The block ends, releasing the lock, before the pages are announced.
    auto& st = app().state<core::AppState>();
    std::lock_guard lock(st.mu);
    st.fields.pack = "zen";
    st.fields.enabled = true;
    st.fields.precision = true;
  }
  // Doubled quotes and a bare label both name a window, and each page's six replies come in the
  // order of its announcement.
  overlay::on_overlay_ready(app(), R"(""overlay"")");
  overlay::on_overlay_ready(app(), "overlay-1");
  EXPECT_EQ(take_events(), (Events{R"(overlay qlo:pack "zen")", "overlay qlo:enabled true",
                                   "overlay qlo:spotlight false", "overlay qlo:precision true",
                                   "overlay qlo:lerp 0.55", "overlay qlo:scale 1.0",
                                   R"(overlay-1 qlo:pack "zen")", "overlay-1 qlo:enabled true",
                                   "overlay-1 qlo:spotlight false", "overlay-1 qlo:precision true",
                                   "overlay-1 qlo:lerp 0.55", "overlay-1 qlo:scale 1.0"}));
}

// The band's page loads after its overlay's: a drag ended before it listened still shows its band.
TEST_F(OverlayReady, AnAnnouncedPageIsSentTheBandShownOnItsOverlay) {
  set_flags(true, true);
  overlay::show_selection(app(), "overlay-1", overlay::Band{50, 239, 30, 22});
  take_events();
  overlay::on_overlay_ready(app(), R"("overlay-1")");
  Events state = kStateOfOverlay1;
  // set_flags turns enabled on, so the second state event changes; the selection follows as a
  // seventh.
  state[1] = "overlay-1 qlo:enabled true";
  Events with_band = state;
  with_band.push_back(R"(overlay-1 qlo:selection {"h":22.0,"w":30.0,"x":50.0,"y":239.0})");
  EXPECT_EQ(take_events(), with_band);
  overlay::on_overlay_ready(app(), R"("overlay")");
  // Six events means the state alone, with no selection.
  EXPECT_EQ(take_events().size(), 6u) << "another overlay's page is sent no band";
  // A band taken away, by a click or by the highlight turned off, is not sent again.
  const std::vector<std::pair<const char*, std::function<void()>>> clears = {
      {"cleared", [this] { overlay::clear_selection(app()); }},
      {"cleared everywhere", [this] { overlay::clear_all_selections(app()); }},
      {"highlight off", [this] { overlay::emit_selection(app(), nullptr); }},
  };
  for (const auto& [name, clear] : clears) {
    // Each way of removing the band runs after a fresh band is shown, so the page announced next
    // gets only the state.
    overlay::show_selection(app(), "overlay-1", overlay::Band{50, 239, 30, 22});
    clear();
    take_events();
    overlay::on_overlay_ready(app(), R"("overlay-1")");
    EXPECT_EQ(take_events(), state) << name;
  }
}

TEST_F(OverlayReady, UnknownLabelReachesNoWindow) {
  // Neither a JSON object nor a label with an escaped quote names a window, so no events are sent.
  overlay::on_overlay_ready(app(), R"({"label":"overlay"})");
  overlay::on_overlay_ready(app(), R"("over\"lay")");
  EXPECT_EQ(take_events(), Events{});
}

}  // namespace
}  // namespace tw::test
