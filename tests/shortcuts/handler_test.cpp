/*
 * Checks global shortcut handling. next_offered_pack picks the pack that follows the current one
 * in the offered list. on_global_shortcut is reached either by pressing a registered text on the
 * fake service or by fire, which calls it directly. Covered here: the emergency key, ignored
 * releases, ignored presses during recording, matching registered texts to actions, and the cycle
 * action saving settings.json or reporting a failed save to pages as qlo:operation_error.
 */
#include "shortcut_fixture.hpp"

#include "shortcuts/handler.hpp"

#include <gtest/gtest.h>

namespace tw::shortcuts::test {
namespace {

using platform::ShortcutState;
using tw::test::read_file;
using tw::test::write_file;

TEST(NextOfferedPack, CycleOrder) {
  const std::vector<std::string> built_in = {"brand", "orange", "poop", "gun", "zen", "plain"};
  std::vector<std::string> with_skins = built_in;
  with_skins.insert(with_skins.end(), {"skin-a", "skin-b"});
  struct Case {
    const std::vector<std::string>& offered;
    std::string current, next;
  };
  // The list wraps from its last entry to its first. An unknown current value (a removed skin,
  // empty, different case, trailing space) yields the second entry, as if the current pack were
  // the first.
  const std::vector<Case> cases = {
      {built_in, "brand", "orange"}, {built_in, "zen", "plain"},   {built_in, "plain", "brand"},
      {with_skins, "plain", "skin-a"}, {with_skins, "skin-b", "brand"}, {built_in, "skin-gone", "orange"},
      {built_in, "", "orange"},       {built_in, "Brand", "orange"}, {built_in, "brand ", "orange"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_offered_pack(c.offered, c.current), c.next) << c.current;
}

class ShortcutHandler : public ShortcutFixture {
 protected:
  // set_settings reads a copy, applies the change and replaces the whole settings value.
  core::Settings settings() { return app().state<core::SettingsState>().copy(); }
  void set_settings(const std::function<void(core::Settings&)>& change) {
    auto s = settings();
    change(s);
    app().state<core::SettingsState>().replace(s);
  }
  std::filesystem::path settings_file() { return config_dir() / "settings.json"; }
  // fire skips the registration check and calls the handler directly; text must parse, since the
  // result is dereferenced.
  void fire(const std::string& text, ShortcutState state = ShortcutState::pressed) {
    on_global_shortcut(app(), *hp.shortcuts.parse(text), state);
  }
};

TEST_F(ShortcutHandler, EmergencyKeyRestoresAlsoWhileRecording) {
  start();
  set_settings([](core::Settings& s) { s.hide_real = true; });
  ASSERT_TRUE(set_shortcut_recording(app(), true));
  // press returns whether the text matched a registered shortcut; a release of the emergency key
  // changes nothing.
  EXPECT_TRUE(hp.shortcuts.press("Ctrl+Alt+R", ShortcutState::released));
  EXPECT_TRUE(settings().hide_real) << "a release does nothing";
  // Another spelling and order still matches. The press turns hide_real off and saves the settings
  // even while recording.
  EXPECT_TRUE(hp.shortcuts.press("alt+ctrl+KeyR"));
  EXPECT_FALSE(settings().hide_real);
  EXPECT_TRUE(std::filesystem::exists(settings_file()));
}

TEST_F(ShortcutHandler, PressesWhileRecordingAndReleasesAreIgnored) {
  start();
  hp.shortcuts.press("Ctrl+Alt+KeyF", ShortcutState::released);
  EXPECT_FALSE(settings().precision);
  {
    auto& rt = app().state<ShortcutRuntime>();
    std::lock_guard lock(rt.mu);
    // Recording is set directly, without releasing anything, so the shortcuts stay registered and
    // a press can still arrive.
    rt.recording = true;  // a press that still arrives while recording
  }
  fire("Ctrl+Alt+KeyF");
  fire("Ctrl+Alt+KeyC");
  EXPECT_FALSE(settings().precision);
  EXPECT_EQ(settings().pack, "brand");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(ShortcutHandler, RegisteredShortcutRunsItsAction) {
  Bindings b = default_bindings();
  b["precision"] = "Shift+F2";
  write_file(file(), serialize_bindings(b));
  start();
  // Only the binding read from the file is registered. The press below matches despite different
  // letter case.
  EXPECT_FALSE(hp.shortcuts.press("Ctrl+Alt+KeyF")) << "not registered";
  EXPECT_TRUE(hp.shortcuts.press("shift+f2"));
  EXPECT_TRUE(settings().precision);
  // A combination bound to no action leaves the settings as they were.
  fire("Ctrl+Alt+KeyQ");  // matches nothing
  EXPECT_TRUE(settings().precision);
}

TEST_F(ShortcutHandler, UnparsableRegisteredTextIsSkipped) {
  start();
  {
    auto& rt = app().state<ShortcutRuntime>();
    std::lock_guard lock(rt.mu);
    // The unparsable entry is skipped and matching goes on to the other actions.
    rt.registered["cycle"] = "Ctrl++";  // first in key order
  }
  fire("Ctrl+Alt+KeyF");
  EXPECT_TRUE(settings().precision);
  EXPECT_EQ(settings().pack, "brand");
}

TEST_F(ShortcutHandler, CycleSelectsTheNextOfferedPack) {
  start();
  struct Case {
    std::string from, to;
    bool enabled;
  };
  // The skin id is not in the offered list, so it cycles to "orange". enabled and lerp are kept,
  // and the new pack is written to settings.json.
  for (const auto& c : std::vector<Case>{{"brand", "orange", true},
                                         {"plain", "brand", true},
                                         {"skin-00000000-0000-4000-8000-000000000000", "orange", true},
                                         {"zen", "plain", false}}) {
    set_settings([&](core::Settings& s) {
      s.pack = c.from;
      s.enabled = c.enabled;
      s.lerp = 0.3;
    });
    ASSERT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyC"));
    auto s = settings();
    EXPECT_EQ(s.pack, c.to) << c.from;
    EXPECT_EQ(s.enabled, c.enabled) << "cycling never switches the effects on";
    EXPECT_EQ(s.lerp, 0.3);
    auto stored = nlohmann::json::parse(read_file(settings_file()));
    EXPECT_EQ(stored["pack"], c.to);
  }
}

TEST_F(ShortcutHandler, CycleSaveFailureReachesThePageAndKeepsThePack) {
  start();
  // A folder where settings.json should be makes the save fail.
  std::filesystem::create_directories(settings_file() / "x");
  // save_settings is called directly with the same settings to get the exact error the page should
  // receive.
  auto expected = core::save_settings(app(), settings());
  ASSERT_FALSE(expected);
  ASSERT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyC"));
  EXPECT_EQ(settings().pack, "brand");
  // The page gets one operation error whose payload is that save error, and the pack stays
  // unchanged.
  auto errors = hp.pages.sent("qlo:operation_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(errors[0].payload), expected.error());
}

}  // namespace
}  // namespace tw::shortcuts::test
