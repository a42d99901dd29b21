#include "overlay_fixture.hpp"

#include "lib/settings.hpp"
#include "overlay/pointer.hpp"
#include "overlay/ready.hpp"

namespace tw::test {
namespace {

using Events = std::vector<std::string>;

class OverlayReady : public OverlayFixture {
 protected:
  OverlayReady() {
    app().store().emplace<core::SettingsState>();
    layout({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 1280, 1024, 1.25)});
    hp.pointer.set(std::nullopt, false);  // no sample unless a test places the pointer
  }
};

const Events kStateOfOverlay1 = {R"(overlay-1 qlo:pack "")", "overlay-1 qlo:enabled false",
                                 "overlay-1 qlo:spotlight false", "overlay-1 qlo:precision false",
                                 "overlay-1 qlo:lerp 0.55", "overlay-1 qlo:scale 1.0"};

struct RestingCase {
  const char* name;
  std::optional<platform::Point> at;  // where the pointer rests
  Events placed;                      // what the next tick sends
};

TEST_F(OverlayReady, ThePointerLoopSendsARestingPointersPlaceToTheAnnouncedPageOnce) {
  const std::vector<RestingCase> cases = {
      {"over the page", {{2045, 250}}, {R"(overlay-1 qlo:cursor {"x":100.0,"y":200.0})"}},
      {"over another page", {{10, 10}}, {}},
      {"off every monitor", {{5000, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = overlay::start_pointer_loop();
    hp.pointer.set(c.at, false);
    overlay::pointer_tick(app(), st);  // a move the page was not listening for yet
    take_events();
    overlay::on_overlay_ready(app(), R"("overlay-1")");
    EXPECT_EQ(take_events(), kStateOfOverlay1);
    overlay::pointer_tick(app(), st);
    EXPECT_EQ(take_events(), c.placed);
    overlay::pointer_tick(app(), st);
    EXPECT_EQ(take_events(), Events{});
  }
}

TEST_F(OverlayReady, BeforeTheFirstApplyRepliesWithTheStartValues) {
  app().state<core::SettingsState>().replace(core::Settings{.lerp = 0.3, .scale = 1.5});
  overlay::on_overlay_ready(app(), R"("overlay-1")");
  EXPECT_EQ(take_events(), (Events{R"(overlay-1 qlo:pack "")", "overlay-1 qlo:enabled false",
                                   "overlay-1 qlo:spotlight false", "overlay-1 qlo:precision false",
                                   "overlay-1 qlo:lerp 0.3", "overlay-1 qlo:scale 1.5"}));
}

TEST_F(OverlayReady, EachPageGetsItsOwnRepliesInOrder) {
  {
    auto& st = app().state<core::AppState>();
    std::lock_guard lock(st.mu);
    st.fields.pack = "zen";
    st.fields.enabled = true;
    st.fields.precision = true;
  }
  overlay::on_overlay_ready(app(), R"(""overlay"")");
  overlay::on_overlay_ready(app(), "overlay-1");
  EXPECT_EQ(take_events(), (Events{R"(overlay qlo:pack "zen")", "overlay qlo:enabled true",
                                   "overlay qlo:spotlight false", "overlay qlo:precision true",
                                   "overlay qlo:lerp 0.55", "overlay qlo:scale 1.0",
                                   R"(overlay-1 qlo:pack "zen")", "overlay-1 qlo:enabled true",
                                   "overlay-1 qlo:spotlight false", "overlay-1 qlo:precision true",
                                   "overlay-1 qlo:lerp 0.55", "overlay-1 qlo:scale 1.0"}));
}

TEST_F(OverlayReady, UnknownLabelReachesNoWindow) {
  overlay::on_overlay_ready(app(), R"({"label":"overlay"})");
  overlay::on_overlay_ready(app(), R"("over\"lay")");
  EXPECT_EQ(take_events(), Events{});
}

}  // namespace
}  // namespace tw::test
