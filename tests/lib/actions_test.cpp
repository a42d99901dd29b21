/*
 * Runs tray and menu actions by id, and page events through the UI listeners, then checks the
 * settings file, the shared settings record, the live state and the events sent to pages. The
 * Actions fixture's start() seeds the shared record, applies it to the live state and clears the
 * page record, so each check sees only what the action itself caused. Listeners adds the
 * registered UI listeners and a settings window, and delivers events as if that window emitted
 * them.
 */
#include "core_fixture.hpp"

#include "lib/actions.hpp"
#include "lib/apply.hpp"
#include "lib/listeners.hpp"

namespace tw::test {
namespace {

using core::Settings;
using platform::headless::ProcessExit;

class Actions : public CoreFixture {
 protected:
  // Builds a default Settings, lets f adjust it, installs it as the shared record and applies it
  // to the live state. Clearing the pages last drops the events that applying sent.
  void start(std::function<void(Settings&)> f) {
    Settings s;
    f(s);
    set_shared(s);
    core::apply_preferences(core());
    hp.pages.clear();
  }
  // Reads back what was saved to disk. Calling value() on an empty parse result throws, so a
  // missing or unparsable file fails the test instead of comparing defaults.
  Settings stored() { return core::parse_settings(read_file(settings_file())).value(); }
  // ASSERT_TRUE in a void helper only returns from the helper, so a failed create is reported but
  // the calling test keeps going.
  void make_settings_window() {
    auto spec = core().config().settings_window;
    ASSERT_TRUE(hp.windows.create(spec));
  }
};

// Each case seeds the record, may change the live state directly, runs one action, and then checks
// that the file equals the shared record before running the case's own checks on the stored and
// live fields.
TEST_F(Actions, SwitchTable) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> before;
    std::function<void(shell::App&)> live_before;
    std::string action;
    std::function<void(const Settings&, const core::AppStateFields&)> check;
  };
  // Used by cases that change nothing in the live state before the action.
  auto none = [](shell::App&) {};
  const std::vector<Case> cases = {
      {"precision while paused", [](Settings& s) { s.enabled = false; }, none, "precision",
       [](const Settings& s, const core::AppStateFields& l) {
         // Turning a switch on while paused also resumes the effects, both stored and live.
         EXPECT_TRUE(s.precision && s.enabled);
         EXPECT_TRUE(l.precision && l.enabled);
       }},
      {"precision off keeps enabled", [](Settings& s) { s.precision = true; }, none, "precision",
       [](const Settings& s, const core::AppStateFields& l) {
         EXPECT_FALSE(s.precision);
         EXPECT_TRUE(s.enabled && l.enabled);
       }},
      {"hide_real while paused and stored on", [](Settings& s) { s.enabled = false, s.hide_real = true; }, none,
       "hide_real",
       [](const Settings& s, const core::AppStateFields& l) {
         EXPECT_TRUE(s.hide_real && s.enabled);
         EXPECT_TRUE(l.hide_real && l.enabled);
       }},
      {"toggle_enabled off keeps the switches", [](Settings& s) { s.sel_hi = s.spotlight = true; }, none,
       "toggle_enabled",
       [](const Settings& s, const core::AppStateFields& l) {
         EXPECT_FALSE(s.enabled);
         EXPECT_TRUE(s.sel_hi && s.spotlight);
         // While disabled, every live switch is off but the stored switches survive. The next case
         // shows them coming back when enabled is switched on again.
         EXPECT_FALSE(l.enabled || l.sel_hi || l.spotlight);
       }},
      {"toggle_enabled on brings them back", [](Settings& s) { s.enabled = false, s.sel_hi = s.spotlight = true; },
       none, "toggle_enabled",
       [](const Settings& s, const core::AppStateFields& l) {
         EXPECT_TRUE(s.enabled);
         EXPECT_TRUE(l.enabled && l.sel_hi && l.spotlight);
       }},
      {"spotlight switched on by the watcher", [](Settings&) {},
       [](shell::App& app) { core::set_spotlight(app, true, true); }, "spotlight",
       [](const Settings& s, const core::AppStateFields& l) {
         // The spotlight was on only automatically (third argument true), so the action turns it
         // off instead of on. The stored flag stays false and the automatic mark is cleared.
         EXPECT_FALSE(s.spotlight);
         EXPECT_FALSE(l.spotlight || l.spotlight_auto);
       }},
      {"present_auto on", [](Settings&) {}, none, "present_auto",
       [](const Settings& s, const core::AppStateFields& l) { EXPECT_TRUE(s.present_auto && l.present_auto); }},
      {"sel_hi on", [](Settings&) {}, none, "sel_hi",
       [](const Settings& s, const core::AppStateFields& l) { EXPECT_TRUE(s.sel_hi && l.sel_hi); }},
      {"pack keeps effects paused", [](Settings& s) { s.enabled = false; }, none, "pack:orange",
       [](const Settings& s, const core::AppStateFields& l) {
         EXPECT_EQ(s.pack, "orange");
         // Picking a pack alone does not resume paused effects.
         EXPECT_FALSE(s.enabled || l.enabled);
       }},
  };
  for (const auto& c : cases) {
    // Tags every failure inside this iteration with the case name.
    SCOPED_TRACE(c.name);
    start(c.before);
    c.live_before(core());
    core::run_action(core(), c.action);
    // The action saved exactly the shared record.
    EXPECT_EQ(stored(), shared());
    c.check(stored(), live());
    // Every action in the table pushes a state snapshot.
    EXPECT_TRUE(last_state().is_object());
  }
}

TEST_F(Actions, NoActionDoesNothing) {
  start([](Settings&) {});
  // Ids match exactly: case, a trailing space, an empty pack id or an unknown pack id, and "cycle"
  // and "autostart" as action ids, all write no file and send nothing.
  for (std::string id : {"Quit", "quit ", "", "pack:", "pack:nope", "pack:Brand", "cycle", "autostart"}) {
    core::run_action(core(), id);
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << id;
  }
  EXPECT_TRUE(hp.pages.sent().empty());
}

// Force restore must show the cursor and clear the live switch even when the save fails. The
// shared record keeps hide_real and one operation error is sent.
TEST_F(Actions, ForceRestoreGivesTheMouseBackEvenWhenTheSaveFails) {
  start([](Settings& s) { s.hide_real = true; });
  ASSERT_TRUE(hp.cursor.hidden);
  // A directory at the settings path makes the write fail.
  std::filesystem::create_directories(settings_file());  // the save fails
  core::run_action(core(), "force_restore");
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(live().hide_real);
  EXPECT_TRUE(shared().hide_real);
  ASSERT_EQ(payloads("qlo:operation_error").size(), 1u);
}

// In the headless platform, quit ends by throwing ProcessExit with code 0 and no restart. Before
// that, the cursor is shown and the live switches are turned off without writing the settings
// file.
TEST_F(Actions, QuitSwitchesAllOffAndEndsWithZero) {
  start([](Settings& s) { s.hide_real = s.spotlight = true; });
  try {
    core::run_action(core(), "quit");
    FAIL() << "quit returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_FALSE(e.restart);
  }
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(live().enabled || live().spotlight || live().hide_real);
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Actions, Commands) {
  make_settings_window();
  for (std::string id : {"settings", "sensitivity"}) {
    // Hide first, so the visible and focused window afterwards comes from this id's action alone.
    ASSERT_TRUE(hp.windows.hide("settings"));
    core::run_action(core(), id);
    EXPECT_TRUE(hp.windows.get("settings")->visible && hp.windows.get("settings")->focused) << id;
  }
  core::run_action(core(), "website");
  EXPECT_EQ(hp.urls.opened, std::vector<std::string>{core::website_url()});
  core::run_action(core(), "check_update");
  EXPECT_EQ(hp.updater.checks, 1);
  ASSERT_EQ(hp.dialogs.messages.size(), 1u);
  // The update check calls the updater once and reports the result in exactly one dialog with this
  // fixed message.
  EXPECT_EQ(hp.dialogs.messages[0].spec.message, "已经是最新版本 🍊");
}

TEST_F(Actions, AnAddressThatCannotBeOpenedIsLoggedWithTheSystemsWords) {
  // The two lines of the failure text show up in the log joined by " | ", and no dialog is shown.
  hp.urls.fail = "Operation not supported\nno handler";
  core::run_action(core(), "website");
  const std::string logged = log_text();
  EXPECT_NE(logged.find("] [warn] 无法打开网址 " + core::website_url() + "：Operation not supported | no handler\n"),
            std::string::npos)
      << logged;
  EXPECT_TRUE(hp.dialogs.messages.empty());
}

class Listeners : public Actions {
 protected:
  void SetUp() override {
    // Listeners must be registered before send() so that the emitted page events reach the core.
    core::register_ui_listeners(core());
    make_settings_window();
  }
  // Emits an event as coming from the settings window.
  void send(const std::string& event, const std::string& payload) { hp.pages.emit("settings", event, payload); }
};

TEST_F(Listeners, Sliders) {
  struct Case {
    std::string event, payload;
    enum { accepted, out_of_range, ignored } outcome;
  };
  const std::vector<Case> cases = {
      {"qlo:ui_lerp", "0.15", Case::accepted},      {"qlo:ui_lerp", "1", Case::accepted},
      {"qlo:ui_lerp", "0.1", Case::out_of_range},   {"qlo:ui_lerp", "1.05", Case::out_of_range},
      {"qlo:ui_lerp", "nan", Case::out_of_range},   {"qlo:ui_lerp", "-infinity", Case::out_of_range},
      {"qlo:ui_lerp", "\"0.5\"", Case::ignored},    {"qlo:ui_lerp", "null", Case::ignored},
      {"qlo:ui_lerp", "{}", Case::ignored},         {"qlo:ui_lerp", " 0.5", Case::ignored},
      {"qlo:ui_scale", "0.5", Case::accepted},      {"qlo:ui_scale", "2.5", Case::accepted},
      {"qlo:ui_scale", "2.6", Case::out_of_range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + " " + c.payload);
    start([](Settings&) {});
    // Start each case with no file, so the rejected cases can show that nothing was saved.
    std::filesystem::remove(settings_file());
    (void)hp.windows.hide("settings");
    send(c.event, c.payload);
    bool lerp = c.event == "qlo:ui_lerp";
    auto sent = payloads(lerp ? "qlo:lerp" : "qlo:scale");
    auto errors = payloads("qlo:operation_error");
    switch (c.outcome) {
      case Case::accepted: {
        double want = std::stod(c.payload);
        EXPECT_DOUBLE_EQ(lerp ? stored().lerp : stored().scale, want);
        EXPECT_EQ(shared(), stored());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_DOUBLE_EQ(std::stod(sent[0]), want);
        // A slider step sends only its own value event, never a full state snapshot.
        EXPECT_TRUE(hp.pages.sent("qlo:state").empty());  // no snapshot after a slider step
        EXPECT_TRUE(errors.empty());
        break;
      }
      case Case::out_of_range:
        // Error payloads are JSON strings, which is why the expected text keeps its quotes.
        EXPECT_EQ(errors, std::vector<std::string>{lerp ? "\"灵敏度超出允许范围\"" : "\"光标大小超出允许范围\""});
        EXPECT_TRUE(hp.windows.is_visible("settings"));
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(std::filesystem::exists(settings_file()));
        break;
      case Case::ignored:
        EXPECT_TRUE(hp.pages.sent().empty());
        EXPECT_FALSE(std::filesystem::exists(settings_file()));
        break;
    }
  }
}

TEST_F(Listeners, PackAndUseSkin) {
  start([](Settings& s) { s.enabled = false; });
  send("qlo:ui_pack", "\"orange\"");
  EXPECT_EQ(stored().pack, "orange");
  // Choosing a pack while paused leaves effects paused.
  EXPECT_FALSE(stored().enabled);
  send("qlo:ui_pack", "\"\"\"poop\"\"\"");
  EXPECT_EQ(stored().pack, "poop");
  // An id that is not offered leaves the previous pack in place.
  send("qlo:ui_pack", "\"missing\"");
  EXPECT_EQ(stored().pack, "poop");

  std::filesystem::remove(settings_file());
  // Neither the offered "brand" id nor a skin id that is not installed writes the file here.
  send("qlo:ui_use_skin", "\"brand\"");
  send("qlo:ui_use_skin", "\"skin-00000000-0000-4000-8000-000000000000\"");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Listeners, TogglesEnabledQuitSupportRequest) {
  start([](Settings&) {});
  send("qlo:ui_toggle", "\"precision\"");
  EXPECT_TRUE(live().precision && stored().precision);
  // Only exact, known switch ids are toggled; these three change neither precision nor enabled.
  for (std::string p : {"\"toggle_enabled\"", "\"master\"", "\"PRECISION\""}) send("qlo:ui_toggle", p);
  EXPECT_TRUE(live().precision && live().enabled);

  // From enabled, this event switches effects off both live and stored, whatever its payload.
  send("qlo:ui_enabled", "\"anything\"");
  EXPECT_FALSE(live().enabled);
  EXPECT_FALSE(stored().enabled);

  hp.pages.clear();
  send("qlo:ui_toggle", "\"autostart\"");
  EXPECT_TRUE(hp.autostart.enabled);
  EXPECT_EQ(last_state()["autostart"], true);
  send("qlo:ui_toggle", "\"autostart\"");
  EXPECT_FALSE(hp.autostart.enabled);
  EXPECT_EQ(last_state()["autostart"], false);
  // When autostart fails to change, a snapshot is still sent, which makes three snapshots in
  // total.
  hp.autostart.fail = "no service";
  send("qlo:ui_toggle", "\"autostart\"");
  EXPECT_EQ(hp.pages.sent("qlo:state").size(), 3u);

  send("qlo:ui_support", "{}");
  EXPECT_EQ(hp.urls.opened, std::vector<std::string>{core::website_url() + "/#support"});
  send("qlo:ui_permissions", "{}");

  hp.pages.clear();
  // A request for state answers with a single snapshot and nothing else.
  send("qlo:ui_request", "{}");
  EXPECT_EQ(events(), std::vector<std::string>{"qlo:state"});

  EXPECT_THROW(send("qlo:ui_quit", "{}"), ProcessExit);
}

}  // namespace
}  // namespace tw::test
