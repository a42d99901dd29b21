/*
 * Checks how overlay windows follow the monitor layout. sort_primary_first orders the monitors,
 * and layout_signature writes each as x,y,w,h,scale, joined by "|". sync_overlays gives the
 * monitor at sorted index 0 the label "overlay" and each later one "overlay-N". It also records
 * the monitors, their native window ids and the signature, and skips a pass whose signature
 * matches the recorded one. Failed or skipped monitors leave the signature empty so that the next
 * pass tries again. Monitor changes queue one pass on the main loop, and monitor_at maps a
 * physical point to a monitor's label, its page point, its corner and its scale.
 */
#include "overlay_fixture.hpp"

#include "lib/log.hpp"

namespace tw::test {
namespace {

using overlay::MonitorHit;
using overlay::OverlayMonitor;

struct LayoutCase {
  const char* name;
  std::vector<MonitorInfo> enumerated;
  std::string signature;  // of the sorted list
};

// The cases show that monitors at the primary's corner come first in enumeration order and the
// rest follow in theirs. The primary's corner is the flagged monitor's, or (0, 0) with no flag.
// Scales are written in their shortest form: 1, 1.25, 2.
TEST(LayoutSignature, SortsPrimaryFirstAndWritesShortestScale) {
  const std::vector<LayoutCase> cases = {
      {"single", {mon(0, 0, 1920, 1080, 1.0, true)}, "0,0,1920,1080,1"},
      {"right at 125 %", {mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 2560, 1440, 1.25)},
       "0,0,1920,1080,1|1920,0,2560,1440,1.25"},
      {"secondary enumerated first", {mon(1920, 0, 1280, 1024), mon(0, 0, 1920, 1080, 1.0, true)},
       "0,0,1920,1080,1|1920,0,1280,1024,1"},
      {"left of primary", {mon(-1280, -200, 1280, 1024, 1.5), mon(0, 0, 1920, 1080, 1.0, true)},
       "0,0,1920,1080,1|-1280,-200,1280,1024,1.5"},
      {"no flag: the monitor at (0, 0)", {mon(1920, 0, 800, 600), mon(0, 0, 1920, 1080)},
       "0,0,1920,1080,1|1920,0,800,600,1"},
      {"primary flag wins over (0, 0)", {mon(0, 0, 1920, 1080), mon(1920, 0, 800, 600, 1.0, true)},
       "1920,0,800,600,1|0,0,1920,1080,1"},
      {"no primary at all keeps enumeration order", {mon(100, 100, 800, 600), mon(-900, 0, 800, 600)},
       "100,100,800,600,1|-900,0,800,600,1"},
      {"mirrored monitors share the primary corner",
       {mon(1920, 0, 800, 600), mon(0, 0, 1024, 768, 1.1), mon(0, 0, 1920, 1080, 2.0, true)},
       "0,0,1024,768,1.1|0,0,1920,1080,2|1920,0,800,600,1"},
      {"scale 0", {mon(0, 0, 640, 480, 0.0, true)}, "0,0,640,480,0"},
  };
  for (const auto& c : cases) {
    // The signature is taken of the sorted list, so the same monitors enumerated in another order
    // give the same string.
    EXPECT_EQ(overlay::layout_signature(overlay::sort_primary_first(c.enumerated)), c.signature) << c.name;
  }
}

class OverlaySync : public OverlayFixture {
 protected:
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    // The labels come from the recorded monitors, which is what the overlays registry holds, not
    // the windows that exist.
    for (const auto& m : overlays().monitors.copy()) out.push_back(m.label);
    return out;
  }
};

TEST_F(OverlaySync, SingleMonitorCreatesOneShownOverlayAndSettles) {
  hp.monitors.set({mon(0, 0, 1920, 1080, 1.0, true)});
  overlay::sync_overlays(app());

  auto w = hp.windows.get("overlay");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.url, "index.html");
  EXPECT_TRUE(w->spec.overlay);
  EXPECT_FALSE(w->spec.resizable || w->spec.maximizable || w->spec.minimizable);
  // The overlay covers the monitor's physical rectangle exactly.
  EXPECT_EQ(std::tie(w->spec.x, w->spec.y, w->spec.width, w->spec.height), std::make_tuple(0, 0, 1920, 1080));
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(overlays().monitors.copy(), (std::vector<OverlayMonitor>{{"overlay", 0, 0, 1920, 1080, 1.0}}));
  // The recorded ids are the native ids of the created windows, in label order.
  EXPECT_EQ(overlays().hwnds.copy(), std::vector<std::uint64_t>{w->native_id});
  EXPECT_EQ(overlays().signature.copy(), "0,0,1920,1080,1");

  auto calls = hp.windows.log().size();
  // With the signature unchanged, the second pass makes no window calls at all.
  overlay::sync_overlays(app());
  EXPECT_EQ(hp.windows.log().size(), calls);
}

TEST_F(OverlaySync, SecondaryEnumeratedFirstGetsIndexOne) {
  hp.monitors.set({mon(1920, 0, 2560, 1440, 1.25), mon(0, 0, 1920, 1080, 1.0, true)});
  overlay::sync_overlays(app());
  // The primary sorts first and takes "overlay", though it was enumerated second.
  EXPECT_EQ(overlays().monitors.copy(), (std::vector<OverlayMonitor>{{"overlay", 0, 0, 1920, 1080, 1.0},
                                                                     {"overlay-1", 1920, 0, 2560, 1440, 1.25}}));
  EXPECT_EQ(hp.windows.get("overlay-1")->spec.x, 1920);
}

TEST_F(OverlaySync, ShrinkingClosesLeftoversAndGrowingRecreatesThem) {
  const auto three = std::vector{mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 1920, 1080), mon(3840, 0, 1280, 1024)};
  hp.monitors.set(three);
  overlay::sync_overlays(app());
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-1", "overlay-2"}));

  // The second monitor moves and the third goes away: overlay-1 is moved in place.
  hp.monitors.set({mon(0, 0, 1920, 1080, 1.0, true), mon(-1920, 0, 1920, 1200)});
  overlay::sync_overlays(app());
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-1"}));
  EXPECT_FALSE(hp.windows.exists("overlay-2"));
  auto moved = hp.windows.get("overlay-1");
  EXPECT_EQ(std::tie(moved->spec.x, moved->spec.height), std::make_tuple(-1920, 1200));
  // Only the two remaining overlays keep a recorded native id.
  EXPECT_EQ(overlays().hwnds.copy().size(), 2u);

  hp.monitors.set(three);
  overlay::sync_overlays(app());
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-1", "overlay-2"}));
  EXPECT_TRUE(hp.windows.is_visible("overlay-2"));
  auto log = hp.windows.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "create overlay-1"), 1);
  // overlay-1 survived the shrink and was created once, while overlay-2 was closed and so is
  // created a second time.
  EXPECT_EQ(std::count(log.begin(), log.end(), "create overlay-2"), 2);
}

TEST_F(OverlaySync, LeftoversAreClosedUpToIndexFifteenOnly) {
  for (const char* label : {"overlay-15", "overlay-16"}) {
    platform::WindowSpec spec;
    spec.label = label;
    // These windows exist before any pass, as leftovers of an earlier layout.
    ASSERT_TRUE(hp.windows.create(spec));
  }
  hp.monitors.set({mon(0, 0, 800, 600, 1.0, true)});
  overlay::sync_overlays(app());
  EXPECT_FALSE(hp.windows.exists("overlay-15"));
  // The leftover scan stops at index 15, so overlay-16 is never closed by a pass.
  EXPECT_TRUE(hp.windows.exists("overlay-16"));
}

TEST_F(OverlaySync, FailedCreationIsReportedAndRetriedOnTheNextPass) {
  hp.monitors.set({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 1280, 1024), mon(3200, 0, 800, 600)});
  hp.windows.fail_create("overlay-1", "no compositor");

  testing::internal::CaptureStderr();
  overlay::sync_overlays(app());
  // The failure is written to stderr as one line, and a warning with the retry delay goes to the
  // log.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "覆盖窗 overlay-1 创建失败: no compositor\n");
  EXPECT_NE(log_text().find("] [warn] 覆盖窗 overlay-1 创建失败,2s 后重试: no compositor\n"), std::string::npos);
  // The failed monitor keeps its number: the next one is still overlay-2.
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-2"}));
  // The signature stays empty, so the next pass does not skip and tries the failed monitor again.
  EXPECT_EQ(overlays().signature.copy(), "");

  overlay::sync_overlays(app());
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-1", "overlay-2"}));
  EXPECT_EQ(overlays().signature.copy(), "0,0,1920,1080,1|1920,0,1280,1024,1|3200,0,800,600,1");
  auto calls = hp.windows.log().size();
  overlay::sync_overlays(app());
  // Once every monitor has an overlay, the signature is set and a further pass is skipped.
  EXPECT_EQ(hp.windows.log().size(), calls);
}

TEST_F(OverlaySync, MonitorWithoutPositiveScaleIsSkippedAndRetried) {
  // Each value fails a scale > 0 test, including NaN, for which every comparison is false.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    hp.monitors.set({mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 1280, 1024, bad), mon(3200, 0, 800, 600)});
    overlay::sync_overlays(app());
    EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-2"})) << bad;
    // The overlay window for the skipped monitor exists but is not shown, and it is left out of
    // the recorded monitors.
    EXPECT_TRUE(hp.windows.exists("overlay-1"));
    EXPECT_FALSE(hp.windows.is_visible("overlay-1"));
    EXPECT_EQ(overlays().signature.copy(), "");
    // Only the two overlays with usable scales keep a recorded native id.
    EXPECT_EQ(overlays().hwnds.copy().size(), 2u);
  }
}

TEST_F(OverlaySync, NoMonitorsChangesNothing) {
  hp.monitors.set({mon(0, 0, 1920, 1080, 1.0, true)});
  overlay::sync_overlays(app());
  auto calls = hp.windows.log().size();
  hp.monitors.set({});
  overlay::sync_overlays(app());
  hp.monitors.current = std::unexpected("display gone");
  overlay::sync_overlays(app());
  // An empty list and an error from the monitor query both leave the windows and the records as
  // they were.
  EXPECT_EQ(hp.windows.log().size(), calls);
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay"});
}

TEST_F(OverlaySync, ResyncTaskRunsOnTheMainThread) {
  hp.monitors.set({mon(0, 0, 1920, 1080, 1.0, true)});
  app().post_to_main([this] { overlay::resync_overlays_task(app()); });
  // The task only runs when the main loop is drained, not when it is posted.
  EXPECT_FALSE(hp.windows.exists("overlay"));
  hp.loop.drain();
  EXPECT_TRUE(hp.windows.exists("overlay"));
}

TEST_F(OverlaySync, ReportedMonitorChangeQueuesOnePassForABurst) {
  hp.monitors.set({mon(0, 0, 2560, 800, 1.0, true)});
  overlay::sync_overlays(app());
  overlay::watch_monitor_changes(app());
  hp.monitors.set({mon(0, 0, 1280, 800, 1.0, true), mon(1280, 0, 1280, 800)});
  hp.monitors.report_change();
  hp.monitors.report_change();
  // Two reports before the drain queue a single pass.
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay"}) << "the pass runs after the report, on the loop";
  EXPECT_EQ(hp.loop.drain(), 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"overlay", "overlay-1"}));

  // Later reports queue a pass again.
  hp.monitors.set({mon(0, 0, 2560, 800, 1.0, true)});
  hp.monitors.report_change();
  // The earlier pass has run, so a new report queues again.
  EXPECT_EQ(hp.loop.drain(), 1);
  EXPECT_EQ(labels(), std::vector<std::string>{"overlay"});
}

struct HitCase {
  double x, y;
  std::optional<MonitorHit> hit;
};

TEST_F(OverlaySync, MonitorAtUsesHalfOpenEdgesAndEachMonitorsOwnCorner) {
  // Enumerated: left of the primary, the primary, a 150 % monitor to the right.
  hp.monitors.set({mon(-1280, 0, 1280, 1024), mon(0, 0, 1920, 1080, 1.0, true), mon(1920, 0, 2560, 1440, 1.5)});
  overlay::sync_overlays(app());
  // A hit holds the label, the page point, the monitor's corner and its scale. The page point is
  // (x - corner x) / scale: for (2220, 300) on the 150 % monitor that is (300 / 1.5, 300 / 1.5) =
  // (200, 200).
  const std::vector<HitCase> cases = {
      {0, 0, MonitorHit{"overlay", 0, 0, 0, 0, 1.0}},
      {1919, 1079, MonitorHit{"overlay", 1919, 1079, 0, 0, 1.0}},
      {1920, 0, MonitorHit{"overlay-2", 0, 0, 1920, 0, 1.5}},
      {2220, 300, MonitorHit{"overlay-2", 200, 200, 1920, 0, 1.5}},
      {-1, 500, MonitorHit{"overlay-1", 1279, 500, -1280, 0, 1.0}},
      {-1280, 0, MonitorHit{"overlay-1", 0, 0, -1280, 0, 1.0}},
      {-1281, 0, std::nullopt},
      {100, 1080, std::nullopt},   // bottom edge of the primary
      {4480, 10, std::nullopt},    // right edge of the last monitor
      {-100, 1024, std::nullopt},  // bottom edge of the left monitor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay::monitor_at(app(), c.x, c.y), c.hit) << c.x << "," << c.y;
  }
}

TEST(MonitorLookup, EmptyListHitsNothing) { EXPECT_FALSE(overlay::find_monitor({}, 0, 0)); }

}  // namespace
}  // namespace tw::test
