/*
 * Tests how the shared settings record is applied to the live state, and how the set_* functions
 * change single switches, the cursor, the tray and the events pages receive. Apply installs a
 * record and applies it in one step. Several tests apply twice in a row to show the move from one
 * record to the next, for example from paused to running. Snapshot tests compare the full JSON
 * that the core pushes as qlo:state.
 */
#include "core_fixture.hpp"

#include "lib/apply.hpp"
#include "lib/snapshot.hpp"
#include "lib/tray.hpp"

namespace tw::test {
namespace {

using core::Settings;

class Apply : public CoreFixture {
 protected:
  // Starts from default Settings each time, so only the fields set by f differ from defaults.
  void apply(std::function<void(Settings&)> f) {
    Settings s;
    f(s);
    set_shared(s);
    core::apply_preferences(core());
  }
};

TEST_F(Apply, EveryStoredSwitchReachesTheLiveState) {
  apply([](Settings& s) { s.pack = "orange", s.precision = s.hide_real = s.spotlight = s.present_auto = s.sel_hi = true; });
  auto st = live();
  EXPECT_TRUE(st.enabled && st.precision && st.hide_real && st.spotlight && st.present_auto && st.sel_hi);
  // Spotlight from the stored record is never marked as automatic.
  EXPECT_FALSE(st.spotlight_auto);
  EXPECT_EQ(st.pack, "orange");
  EXPECT_TRUE(hp.cursor.hidden);
  EXPECT_EQ(payloads("qlo:enabled"), std::vector<std::string>{"true"});
  EXPECT_EQ(payloads("qlo:pack"), std::vector<std::string>{"\"orange\""});
  EXPECT_EQ(payloads("qlo:precision").back(), "true");
  EXPECT_EQ(payloads("qlo:spotlight").back(), "true");
  auto state = last_state();
  EXPECT_EQ(state["pack"], "orange");
  EXPECT_EQ(state["hide_real"], true);
}

TEST_F(Apply, PausedRecordSwitchesAllOffAndKeepsTheStoredSwitches) {
  apply([](Settings& s) { s.precision = s.hide_real = s.spotlight = s.sel_hi = true; });
  hp.pages.clear();
  // Count restores before pausing, so that the check below proves the pause itself gave the cursor
  // back.
  int restores = hp.cursor.restores;
  apply([](Settings& s) { s.enabled = false, s.precision = s.hide_real = s.spotlight = s.sel_hi = true; });
  auto st = live();
  EXPECT_FALSE(st.enabled || st.precision || st.hide_real || st.spotlight || st.sel_hi || st.present_auto);
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_GT(hp.cursor.restores, restores);
  EXPECT_EQ(payloads("qlo:enabled"), std::vector<std::string>{"false"});
  // Pausing clears the selection highlight by sending a null selection.
  EXPECT_EQ(payloads("qlo:selection").back(), "null");
  EXPECT_TRUE(shared().precision && shared().sel_hi);
  auto state = last_state();
  EXPECT_EQ(state["enabled"], false);
  // The snapshot reports live enabled as false, while its preferences still carry the stored
  // switches.
  EXPECT_EQ(state["preferences"]["precision"], true);

  // Applying the same switches unpaused turns every one of them back on.
  apply([](Settings& s) { s.precision = s.hide_real = s.spotlight = s.sel_hi = true; });
  st = live();
  EXPECT_TRUE(st.enabled && st.precision && st.hide_real && st.spotlight && st.sel_hi);
}

TEST_F(Apply, PackThatIsNotOfferedIsNeverWorn) {
  // A pack that is not offered is never worn: the live pack stays empty, no pack event goes out
  // and effects stay on. Below, an unknown pack keeps the offered pack applied before it.
  apply([](Settings& s) { s.pack = "skin-00000000-0000-4000-8000-000000000000"; });
  EXPECT_EQ(live().pack, "");
  EXPECT_TRUE(hp.pages.sent("qlo:pack").empty());
  EXPECT_TRUE(live().enabled);
  apply([](Settings& s) { s.pack = "zen"; });
  apply([](Settings& s) { s.pack = "nope"; });
  EXPECT_EQ(live().pack, "zen");
}

TEST_F(Apply, HidingThatFailsLeavesTheSwitchOff) {
  // A directory at the flag path makes hiding fail.
  std::filesystem::create_directories(local_dir() / "cursor_hidden.flag");  // the flag cannot be written
  // The tray is created so that the hide_real menu item can be checked as unticked.
  ASSERT_TRUE(core::create_tray_icon(core()));
  apply([](Settings& s) { s.hide_real = true; });
  EXPECT_FALSE(live().hide_real);
  EXPECT_TRUE(live().enabled);
  for (auto& item : hp.tray.menu.items) {
    if (item.id == "hide_real") {
      EXPECT_FALSE(item.checked);
    }
  }
}

TEST_F(Apply, HideRealWhilePausedSwitchesEffectsOnButNotTheStoredRecord) {
  apply([](Settings& s) { s.enabled = false; });
  hp.pages.clear();
  // Hiding the cursor while paused resumes effects live but leaves enabled false in the shared
  // record.
  core::set_hide_real(core(), true);
  EXPECT_TRUE(live().enabled && live().hide_real);
  EXPECT_EQ(payloads("qlo:enabled"), std::vector<std::string>{"true"});
  EXPECT_FALSE(shared().enabled);
  hp.pages.clear();
  // A second call with the same value sends no new enabled event.
  core::set_hide_real(core(), true);  // already on: no second event
  EXPECT_TRUE(hp.pages.sent("qlo:enabled").empty());
}

TEST_F(Apply, PresentationModeOffOnlyEndsAnAutomaticSpotlight) {
  core::set_present_auto(core(), true);
  core::set_spotlight(core(), true, true);
  EXPECT_TRUE(live().spotlight_auto);
  // Turning presentation mode off ends the spotlight only when it was started automatically. A
  // spotlight set with false as the third argument stays on.
  core::set_present_auto(core(), false);
  EXPECT_FALSE(live().spotlight || live().spotlight_auto);

  core::set_present_auto(core(), true);
  core::set_spotlight(core(), true, false);
  core::set_present_auto(core(), false);
  EXPECT_TRUE(live().spotlight);
}

TEST_F(Apply, SelectionHighlightSameValueOnlyRefreshes) {
  // Calling core() first registers the shared objects before the first set.
  core();
  core::set_sel_hi(core(), true);
  hp.pages.clear();
  core::set_sel_hi(core(), true);
  EXPECT_TRUE(hp.pages.sent("qlo:selection").empty());
  // Setting the same value again sends only a snapshot and no selection event.
  EXPECT_EQ(events(), std::vector<std::string>{"qlo:state"});
  core::set_sel_hi(core(), false);
  EXPECT_EQ(payloads("qlo:selection"), std::vector<std::string>{"null"});
}

TEST_F(Apply, OfferedPacksAreTheBuiltinsInOrder) {
  std::vector<std::string> ids;
  for (auto& p : core::offered_packs(core())) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"brand", "orange", "poop", "gun", "zen", "plain"}));
  for (std::string id : {"brand", "plain"}) EXPECT_TRUE(core::is_offered_pack(core(), id));
  // Matching is exact: case, padding or an action-style prefix are not offered.
  for (std::string id : {"", "Brand", "brand ", "pack:brand"}) EXPECT_FALSE(core::is_offered_pack(core(), id)) << id;
}

// Refreshing with no tray icon still pushes the snapshot but sets no menu.
TEST_F(Apply, RefreshWithoutTrayStillPushesTheSnapshot) {
  core::refresh_ui(core());
  EXPECT_EQ(hp.pages.sent("qlo:state").size(), 1u);
  EXPECT_EQ(hp.tray.menu_sets, 0);
}

TEST_F(Apply, SnapshotCarriesEveryMember) {
  apply([](Settings&) {});
  hp.autostart.enabled = true;
  core::emit_state(core());
  std::string raw = hp.pages.sent("qlo:state").back().payload;
  // The raw prefix shows the top-level keys in sorted order. JSON equality below ignores key
  // order, so only this check covers it.
  EXPECT_TRUE(raw.starts_with(R"({"autostart":true,"enabled":true,"hide_real":false,"lerp":0.55,"pack":"brand",)")) << raw;
  auto want = nlohmann::json::parse(R"({
    "autostart": true, "enabled": true, "hide_real": false, "lerp": 0.55, "pack": "brand", "precision": false,
    "preferences": {"enabled": true, "hide_real": false, "lerp": 0.55, "pack": "brand", "precision": false,
                    "present_auto": false, "scale": 1.0, "sel_hi": false, "spotlight": false},
    "present_auto": false, "scale": 1.0, "sel_hi": false,
    "shortcuts": {"bindings": {}, "errors": {},
                  "defaults": {"cycle": "Ctrl+Alt+KeyC", "toggle_enabled": "Ctrl+Alt+KeyX", "precision": "Ctrl+Alt+KeyF",
                               "hide_real": "Ctrl+Alt+KeyH", "spotlight": "Ctrl+Alt+KeyS", "sel_hi": "Ctrl+Alt+KeyD"},
                  "mac": false},
    "skins": [], "spotlight": false, "version": "0.9.4"})");
  EXPECT_EQ(last_state(), want);

  // If autostart cannot be queried, it is reported as false.
  hp.autostart.fail = "no service";
  core::set_spotlight(core(), true, true);
  auto state = last_state();
  EXPECT_EQ(state["autostart"], false);
  EXPECT_EQ(state["spotlight"], true);
  // An automatic spotlight shows up live but not in the stored preferences.
  EXPECT_EQ(state["preferences"]["spotlight"], false);
}

}  // namespace
}  // namespace tw::test
