/*
 * Tests how the shortcut code starts from the stored file, and how recording mode releases and
 * restores the global shortcuts, on the headless platform through ShortcutFixture. start() wires
 * the runtime and runs init_shortcuts, and runtime() copies ShortcutRuntime under its mutex.
 * hp.shortcuts logs each register and unregister call, and it refuses the combinations listed in
 * refuse or refuse_unregister. The logs show the six actions registered in alphabetical action
 * order (cycle, hide_real, precision, sel_hi, spotlight and toggle_enabled on C, H, F, D, S and
 * X), with the emergency key Ctrl+Alt+KeyR last.
 */
#include "shortcut_fixture.hpp"

#include <gtest/gtest.h>

namespace tw::shortcuts::test {
namespace {

using tw::test::read_file;
using tw::test::write_file;

// The seven canonical texts the service holds after a default start, sorted by text rather than by
// registration order: the six action defaults plus the emergency key.
const std::vector<std::string> kDefaultsHeld = {"Ctrl+Alt+KeyC", "Ctrl+Alt+KeyD", "Ctrl+Alt+KeyF", "Ctrl+Alt+KeyH",
                                                "Ctrl+Alt+KeyR", "Ctrl+Alt+KeyS", "Ctrl+Alt+KeyX"};

// A stored file with two bound actions, cycle and precision; the empty strings leave the other
// four unbound, so a valid load registers exactly two.
const std::string kCustom =
    R"({"cycle":"F7","hide_real":"","precision":"Ctrl+Shift+KeyP","sel_hi":"","spotlight":"","toggle_enabled":""})";

// One stored-file case: an absent content means no file is written, config_error expects the
// "config" entry, and custom expects the kCustom bindings instead of the defaults.
struct StoredCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  bool config_error;
  bool custom;
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class ShortcutInitStored : public ShortcutFixture, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(ShortcutInitStored, FileDecidesBindingsAndConfigError) {
  const auto& c = GetParam();
  if (c.content) write_file(file(), *c.content);
  start();
  auto rt = runtime();
  EXPECT_EQ(rt.errors.contains("config"), c.config_error);
  if (c.config_error) {
    EXPECT_EQ(rt.errors.at("config"), "保存的快捷键配置无效，已使用默认配置");
  }
  // Any rejected file falls back to all defaults with six registered, since registered counts
  // actions only and never the emergency key; the custom file registers two.
  EXPECT_EQ(rt.bindings, c.custom ? *parse_bindings_text(kCustom) : default_bindings());
  EXPECT_EQ(rt.registered.size(), c.custom ? 2u : 6u);
  // The loader never creates, repairs or rewrites the file.
  EXPECT_EQ(std::filesystem::exists(file()), c.content.has_value());
  if (c.content) {
    EXPECT_EQ(read_file(file()), *c.content);
  }
}

// Bytes that are not UTF-8 fall back to the defaults without a config error, while a JSON array or
// an object with a refused binding such as a bare KeyA does report one.
INSTANTIATE_TEST_SUITE_P(Cases, ShortcutInitStored,
                         ::testing::Values(StoredCase{"absent", std::nullopt, false, false},
                                           StoredCase{"not_utf8", "\xfe\xff", false, false},
                                           StoredCase{"not_object_of_texts", "[1]", true, false},
                                           StoredCase{"refused", R"({"cycle":"KeyA"})", true, false},
                                           StoredCase{"valid", kCustom, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

using ShortcutInit = ShortcutFixture;

TEST_F(ShortcutInit, RegistersInKeyOrderThenTheEmergencyKey) {
  start();
  EXPECT_EQ(hp.shortcuts.log, (std::vector<std::string>{
                                  "register Ctrl+Alt+KeyC", "register Ctrl+Alt+KeyH", "register Ctrl+Alt+KeyF",
                                  "register Ctrl+Alt+KeyD", "register Ctrl+Alt+KeyS", "register Ctrl+Alt+KeyX",
                                  "register Ctrl+Alt+KeyR"}));
  EXPECT_EQ(held(), kDefaultsHeld);
  auto rt = runtime();
  EXPECT_EQ(rt.registered, default_bindings());
  EXPECT_TRUE(rt.errors.empty());
  EXPECT_FALSE(rt.recording);
}

TEST_F(ShortcutInit, RefusalsAreRecordedPerActionAndForTheEmergencyKey) {
  write_file(file(), "not json");
  // Refusing X and R makes toggle_enabled and the emergency key fail; action failures are keyed by
  // action name, the emergency one by "emergency", and the unparsable file adds "config".
  hp.shortcuts.refuse = {"Ctrl+Alt+KeyX", "Ctrl+Alt+KeyR"};
  start();
  auto rt = runtime();
  EXPECT_EQ(rt.errors, (std::map<std::string, std::string>{
                           {"config", "保存的快捷键配置无效，已使用默认配置"},
                           {"emergency", "应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标"},
                           {"toggle_enabled", "该组合键无法使用，请换一个"}}));
  EXPECT_FALSE(rt.registered.contains("toggle_enabled"));
  EXPECT_EQ(rt.registered.size(), 5u);

  // A later registration retries the refused action and keeps "config" and "emergency".
  hp.shortcuts.refuse.clear();
  {
    auto& live = app().state<ShortcutRuntime>();
    // register_shortcuts runs with the runtime's mutex held, the same mutex runtime() takes to
    // copy the state.
    std::lock_guard lock(live.mu);
    register_shortcuts(app(), live);
  }
  rt = runtime();
  EXPECT_EQ(rt.registered, default_bindings());
  EXPECT_EQ(rt.errors.size(), 2u);
  EXPECT_TRUE(rt.errors.contains("config") && rt.errors.contains("emergency"));
  EXPECT_FALSE(hp.shortcuts.is_registered("Ctrl+Alt+R"));  // never retried
}

using ShortcutRecording = ShortcutFixture;

TEST_F(ShortcutRecording, OnReleasesBindingsButKeepsTheEmergencyKey) {
  start();
  auto states0 = states();
  // Turning recording on unregisters the six action bindings, keeps the emergency key held and
  // sends one state snapshot to the settings window.
  ASSERT_TRUE(set_shortcut_recording(app(), true));
  auto rt = runtime();
  EXPECT_TRUE(rt.recording);
  EXPECT_TRUE(rt.registered.empty());
  EXPECT_EQ(held(), std::vector<std::string>{"Ctrl+Alt+KeyR"});
  EXPECT_EQ(states(), states0 + 1);

  // Same value again: no service call and no refresh.
  auto calls = hp.shortcuts.log.size();
  ASSERT_TRUE(set_shortcut_recording(app(), true));
  EXPECT_EQ(hp.shortcuts.log.size(), calls);
  EXPECT_EQ(states(), states0 + 1);

  // Off re-registers in key order; a combination taken meanwhile is recorded, the call succeeds.
  hp.shortcuts.refuse = {"Ctrl+Alt+KeyF"};
  // Only the six actions appear in the logged slice, because the emergency key stayed registered
  // and so nothing registers it again.
  ASSERT_TRUE(set_shortcut_recording(app(), false));
  rt = runtime();
  EXPECT_FALSE(rt.recording);
  // F is refused, so five of the six are registered and the failure is stored under precision, the
  // action bound to F.
  EXPECT_EQ(rt.registered.size(), 5u);
  EXPECT_EQ(rt.errors, (std::map<std::string, std::string>{{"precision", "该组合键无法使用，请换一个"}}));
  EXPECT_EQ(states(), states0 + 2);
  EXPECT_EQ(std::vector<std::string>(hp.shortcuts.log.begin() + static_cast<long>(calls), hp.shortcuts.log.end()),
            (std::vector<std::string>{"register Ctrl+Alt+KeyC", "register Ctrl+Alt+KeyH", "register Ctrl+Alt+KeyF",
                                      "register Ctrl+Alt+KeyD", "register Ctrl+Alt+KeyS", "register Ctrl+Alt+KeyX"}));

  calls = hp.shortcuts.log.size();
  ASSERT_TRUE(set_shortcut_recording(app(), false));
  EXPECT_EQ(hp.shortcuts.log.size(), calls);
  EXPECT_EQ(states(), states0 + 2);
}

TEST_F(ShortcutRecording, ReleaseFailureRestoresWhatWasReleased) {
  start();
  auto states0 = states();
  // Releasing goes C, H, then fails at F, so two bindings have already been released when the
  // failure comes.
  hp.shortcuts.refuse_unregister = {"Ctrl+Alt+KeyF"};  // the third entry in key order
  auto result = set_shortcut_recording(app(), true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "暂时无法释放快捷键，请重试");
  auto rt = runtime();
  EXPECT_FALSE(rt.recording);
  EXPECT_EQ(rt.registered, default_bindings());
  EXPECT_EQ(held(), kDefaultsHeld);
  EXPECT_EQ(states(), states0);
  // The rollback registers C and H again in the order they were released; recording stays off and
  // no state snapshot goes out.
  EXPECT_EQ(std::vector<std::string>(hp.shortcuts.log.end() - 5, hp.shortcuts.log.end()),
            (std::vector<std::string>{"unregister Ctrl+Alt+KeyC", "unregister Ctrl+Alt+KeyH",
                                      "unregister Ctrl+Alt+KeyF", "register Ctrl+Alt+KeyC",
                                      "register Ctrl+Alt+KeyH"}));
}

TEST_F(ShortcutRecording, NothingRegisteredStillTurnsOnAndRefreshes) {
  Bindings none = default_bindings();
  // Every binding is blanked and only cycle gets F9, which the service refuses, so nothing is
  // registered when recording turns on.
  for (auto& [k, v] : none) v = "";
  none["cycle"] = "F9";
  write_file(file(), serialize_bindings(none));
  hp.shortcuts.refuse = {"F9"};
  start();
  auto states0 = states();
  EXPECT_EQ(runtime().errors.count("cycle"), 1u);
  ASSERT_TRUE(set_shortcut_recording(app(), true));
  EXPECT_TRUE(runtime().recording);
  EXPECT_EQ(states(), states0 + 1);
}

}  // namespace
}  // namespace tw::shortcuts::test
