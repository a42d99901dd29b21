/*
 * Tests recognising presentation programs by their file name, and the watcher that switches the
 * spotlight when one is in front. Only the last path component counts: both slash kinds separate
 * components, case is ignored, and the name must match exactly. The fixture adds the app and
 * settings state and the overlay state handling. Its helpers set the mode flags under the state's
 * mutex and the foreground path under the double's mutex, then read the spotlight back from a
 * copy.
 */
#include "support/app_fixture.hpp"

#include "lib/app_state.hpp"
#include "lib/settings.hpp"
#include "overlay/overlays.hpp"
#include "win_native/presentation.hpp"

namespace tw::test {
namespace {

TEST(PresentationProgram, MatchesTheUpperCasedFileNameExactly) {
  // C:\Tools/mixed\WPP.EXE shows both separators in one path. A .BAK suffix fails. Bare wpp
  // matches, but wps and wpp.sh do not. A trailing slash leaves an empty name, which fails, as
  // does empty text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(C:\Program Files\Microsoft Office\root\Office16\POWERPNT.EXE)", true},
      {"/home/u/.wine/drive_c/Office/powerpnt.exe", true},
      {"/opt/kingsoft/wps-office/office6/Wpp.exe", true},
      {R"(C:\Tools/mixed\WPP.EXE)", true},
      {"/tmp/POWERPNT.EXE.BAK", false},
      {"/opt/kingsoft/wps-office/office6/wpp", true},
      {"/opt/kingsoft/wps-office/office6/wps", false},
      {"/opt/kingsoft/wps-office/office6/wpp.sh", false},
      {"/usr/bin/wppx", false},
      {"/usr/lib/libreoffice/program/soffice.bin", false},
      {"/usr/bin/", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(win_native::is_presentation_program(path), expected) << path;
  // image_name returns the last component upper-cased, and that is the form the match is made on.
  EXPECT_EQ(win_native::image_name("/opt/x/powerpnt.exe"), "POWERPNT.EXE");
}

class PresentationWatcher : public AppFixture {
 protected:
  PresentationWatcher() {
    app().store().emplace<core::AppState>();
    app().store().emplace<core::SettingsState>();
    // This must run before the cases, so switching the spotlight on has a position to send again.
    overlay::manage_overlay_state(app());  // switching the spotlight on re-sends the last position
  }

  void flags(bool present_auto, bool spotlight, bool spotlight_auto) {
    auto& st = app().state<core::AppState>();
    std::lock_guard lock(st.mu);
    st.fields.present_auto = present_auto;
    st.fields.spotlight = spotlight;
    st.fields.spotlight_auto = spotlight_auto;
  }

  void foreground(std::optional<std::string> path) {
    std::lock_guard lock(hp.foreground.mu);
    hp.foreground.path = std::move(path);
  }

  std::pair<bool, bool> spotlight() {
    auto f = app().state<core::AppState>().copy();
    return {f.spotlight, f.spotlight_auto};
  }
};

TEST_F(PresentationWatcher, SwitchesOnlyItsOwnSpotlight) {
  struct Case {
    const char* name;
    bool present_auto, spotlight, spotlight_auto;
    std::optional<std::string> front;
    std::pair<bool, bool> after;
  };
  const std::string show = "/opt/office/POWERPNT.EXE";
  // The watcher only turns off a spotlight it turned on itself, the one marked automatic. A
  // spotlight the user turned on is never switched off. No foreground program counts as another
  // program. With present_auto off, the pass changes nothing, even an automatic spotlight.
  const std::vector<Case> cases = {
      {"presentation in front: on, marked automatic", true, false, false, show, {true, true}},
      {"already on by hand: left alone", true, true, false, show, {true, false}},
      {"other program: its own spotlight goes off", true, true, true, "/usr/bin/gedit", {false, false}},
      {"no foreground program counts as none", true, true, true, std::nullopt, {false, false}},
      {"other program: the user's spotlight stays", true, true, false, "/usr/bin/gedit", {true, false}},
      {"mode off: nothing examined", false, false, false, show, {false, false}},
      {"mode off keeps an automatic spotlight", false, true, true, "/usr/bin/gedit", {true, true}},
  };
  for (const auto& c : cases) {
    flags(c.present_auto, c.spotlight, c.spotlight_auto);
    foreground(c.front);
    hp.pages.clear();
    // Each case runs exactly one pass on the state just set.
    win_native::presentation_pass(app());
    EXPECT_EQ(spotlight(), c.after) << c.name;
  }
}

}  // namespace
}  // namespace tw::test
