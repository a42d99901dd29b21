/*
 * Checks the shortcut commands through ShortcutFixture: start() boots the App, invoke and save run
 * commands, runtime() copies ShortcutRuntime, and states() is compared before and after to count
 * pushed state snapshots. Dispatch errors must change nothing. skin_invite answers from a queued
 * task. shortcut_record toggles recording mode. shortcut_save validates, releases and registers
 * shortcuts, writes the file through shortcuts.tmp and, when a step fails, rolls back to the old
 * set. Tests arrange failures by setting hp.shortcuts.refuse and refuse_unregister, or by blocking
 * the file paths, before the save.
 */
#include "shortcut_fixture.hpp"

#include <gtest/gtest.h>

namespace tw::shortcuts::test {
namespace {

using nlohmann::json;
using tw::test::read_file;
using tw::test::write_file;

// Defaults with the given entries overwritten or added.
Bindings changed(std::initializer_list<std::pair<const std::string, std::string>> changes) {
  Bindings b = default_bindings();
  for (const auto& [k, v] : changes) b[k] = v;
  return b;
}

using ShortcutDispatch = ShortcutFixture;

// Command names must match exactly (case, prefix, suffix, empty). Argument errors name the
// argument and the command, then give the missing key or the type found and the type expected.
TEST_F(ShortcutDispatch, UnknownNamesAndArgumentErrors) {
  start();
  auto states0 = states();
  auto calls = hp.shortcuts.log.size();
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // Used both for an empty object and for "Bindings", since argument keys are case-sensitive too.
  const std::string miss_b =
      "invalid args `bindings` for command `shortcut_save`: command shortcut_save missing required key bindings";
  const std::vector<Case> cases = {
      {"Shortcut_save", {{"bindings", default_bindings()}}, "Command Shortcut_save not found"},
      {"shortcut_sav", {}, "Command shortcut_sav not found"},
      {"shortcut_saves", {}, "Command shortcut_saves not found"},
      {"", {}, "Command  not found"},
      {"shortcut_save", json::object(), miss_b},
      {"shortcut_save", {{"Bindings", default_bindings()}}, miss_b},
      {"shortcut_save", {{"bindings", json::array()}},
       "invalid args `bindings` for command `shortcut_save`: invalid type: sequence, expected a map"},
      {"shortcut_save", {{"bindings", {{"cycle", 5}}}},
       "invalid args `bindings` for command `shortcut_save`: invalid type: integer `5`, expected a string"},
      {"shortcut_save", {{"bindings", {{"cycle", nullptr}}}},
       "invalid args `bindings` for command `shortcut_save`: invalid type: null, expected a string"},
      {"shortcut_record", json::object(),
       "invalid args `recording` for command `shortcut_record`: command shortcut_record missing required key "
       "recording"},
      {"shortcut_record", {{"recording", "true"}},
       "invalid args `recording` for command `shortcut_record`: invalid type: string \"true\", expected a boolean"},
      {"skin_bundle", json::object(),
       "invalid args `id` for command `skin_bundle`: command skin_bundle missing required key id"},
      {"skin_board", {{"id", 7}}, "invalid args `id` for command `skin_board`: invalid type: integer `7`, expected a string"},
  };
  // Every case is answered at once with a rejection carrying the exact message.
  for (const auto& c : cases) {
    auto answer = invoke(c.name, c.args);
    EXPECT_TRUE(answer.answered) << c.name;
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.error) << c.name;
  }
  // No refusal pushed a snapshot, called the shortcut service, changed the bindings or created the
  // file.
  EXPECT_EQ(states(), states0) << "no refresh";
  EXPECT_EQ(hp.shortcuts.log.size(), calls);
  EXPECT_EQ(runtime().bindings, default_bindings());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ShortcutDispatch, SkinInviteIsAnsweredFromATask) {
  start();
  // With tasks no longer run inline, skin_invite stays pending until run_tasks runs exactly one
  // queued task.
  hp.process.tasks_inline = false;
  auto answer = invoke_from("overlay", "skin_invite", json::object());
  EXPECT_FALSE(answer->answered);
  EXPECT_EQ(hp.process.run_tasks(), 1);
  EXPECT_TRUE(answer->answered);
  EXPECT_EQ(answer->value, "请从设置页面连接");
}

TEST_F(ShortcutDispatch, RecordAnswersNullAfterTheSnapshot) {
  start();
  // Extra keys such as "other" are ignored.
  auto on = invoke("shortcut_record", {{"recording", true}, {"other", 1}});
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.value, "null");
  // states_before is the snapshot count at the moment of the answer; it already equals the final
  // count, so the snapshot is pushed before the answer.
  EXPECT_EQ(on.states_before, states());
  EXPECT_TRUE(runtime().recording);

  ASSERT_TRUE(invoke("shortcut_record", {{"recording", false}}).ok);
  // Entering recording releases the registered shortcuts; when one release is refused, the command
  // fails with a retry message and recording stays off.
  hp.shortcuts.refuse_unregister = {"Ctrl+Alt+KeyC"};
  auto failed = invoke("shortcut_record", {{"recording", true}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "暂时无法释放快捷键，请重试");
  EXPECT_FALSE(runtime().recording);
}

using ShortcutSave = ShortcutFixture;

TEST_F(ShortcutSave, SuccessRegistersWritesAndClearsTheConfigError) {
  write_file(file(), "{}");
  // "{}" is an invalid file, so start records a config error, and the refused Ctrl+Alt+KeyR makes
  // the emergency key fail to register.
  hp.shortcuts.refuse = {"Ctrl+Alt+KeyR"};
  start();
  ASSERT_TRUE(set_shortcut_recording(app(), true));
  auto states0 = states();

  // cycle moves to F8 and sel_hi becomes unbound.
  Bindings next = changed({{"cycle", "F8"}, {"sel_hi", ""}});
  auto answer = save(next);
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "null");
  // Exactly one snapshot, already pushed when the answer arrives.
  EXPECT_EQ(answer.states_before, states0 + 1) << "one snapshot, pushed before the answer";
  EXPECT_EQ(states(), states0 + 1);

  auto rt = runtime();
  // A successful save ends recording mode.
  EXPECT_FALSE(rt.recording);
  EXPECT_EQ(rt.bindings, next);
  Bindings expected_registered = next;
  // Unbound actions stay in bindings but are left out of registered.
  expected_registered.erase("sel_hi");
  EXPECT_EQ(rt.registered, expected_registered);
  // The config error is cleared, while the emergency error stays because its registration is still
  // refused.
  EXPECT_EQ(rt.errors, (std::map<std::string, std::string>{
                           {"emergency", "应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标"}}));
  EXPECT_EQ(read_file(file()), serialize_bindings(next));
  // An unbound action is stored as an empty string rather than left out.
  EXPECT_NE(read_file(file()).find("\"sel_hi\": \"\""), std::string::npos);
  EXPECT_TRUE(hp.shortcuts.is_registered("F8"));
  EXPECT_FALSE(hp.shortcuts.is_registered("Ctrl+Alt+KeyC"));
  EXPECT_FALSE(hp.shortcuts.is_registered("Ctrl+Alt+KeyD"));

  // The same set again still releases and registers everything and rewrites the file.
  std::filesystem::remove(file());
  // Saving an unchanged set still grows the service log by ten and rewrites the removed file, so
  // nothing is skipped.
  auto calls = hp.shortcuts.log.size();
  EXPECT_TRUE(save(next).ok);
  EXPECT_EQ(hp.shortcuts.log.size(), calls + 10);
  EXPECT_EQ(read_file(file()), serialize_bindings(next));
}

TEST_F(ShortcutSave, ValidationFailureChangesNothing) {
  write_file(file(), "{}");
  start();
  auto states0 = states();
  auto calls = hp.shortcuts.log.size();
  auto answer = save(changed({{"cycle", "KeyA"}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "切换下一套装：请使用 Ctrl、Alt 或 Command 等修饰键加普通按键，或 F1–F24");
  EXPECT_EQ(states(), states0);
  EXPECT_EQ(hp.shortcuts.log.size(), calls);
  // A validation failure leaves the earlier config error in place and the file untouched.
  EXPECT_EQ(runtime().errors.count("config"), 1u);
  EXPECT_EQ(read_file(file()), "{}");
}

struct FailureCase {
  const char* name;
  // refuse lists texts whose registration fails; refuse_unregister lists texts whose release
  // fails.
  std::set<std::string> refuse, refuse_unregister;
  bool block_tmp;  // a folder in place of shortcuts.tmp makes the write fail
  std::string error;
  bool new_set_kept;  // the rollback could not release the new set
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ShortcutSaveFailure : public ShortcutFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ShortcutSaveFailure, OldSetComesBack) {
  const auto& c = GetParam();
  // The old set has spotlight unbound, so it is not registered.
  const Bindings old = changed({{"spotlight", ""}});
  write_file(file(), serialize_bindings(old));
  start();
  {
    // Keep "config" present to show that a failed save leaves it.
    auto& rt = app().state<ShortcutRuntime>();
    std::lock_guard lock(rt.mu);
    rt.errors["config"] = "保存的快捷键配置无效，已使用默认配置";
  }
  ASSERT_TRUE(set_shortcut_recording(app(), true));
  // A folder at shortcuts.tmp makes the file write fail after the new set is registered.
  if (c.block_tmp) std::filesystem::create_directories(config_dir() / "shortcuts.tmp");
  hp.shortcuts.refuse = c.refuse;
  hp.shortcuts.refuse_unregister = c.refuse_unregister;
  auto states0 = states();

  const Bindings next = changed({{"cycle", "F8"}, {"precision", "F9"}});
  auto answer = save(next);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, c.error);
  // A failed save also pushes exactly one snapshot before answering.
  EXPECT_EQ(answer.states_before, states0 + 1);
  EXPECT_EQ(read_file(file()), serialize_bindings(old)) << "the file is never replaced";

  auto rt = runtime();
  EXPECT_FALSE(rt.recording);
  EXPECT_EQ(rt.errors.count("config"), 1u);
  // When the rollback cannot release F8, the runtime keeps the new bindings and the remaining
  // checks do not apply.
  if (c.new_set_kept) {
    EXPECT_EQ(rt.bindings, next);
    return;
  }
  EXPECT_EQ(rt.bindings, old);
  Bindings registered = old;
  registered.erase("spotlight");
  EXPECT_EQ(rt.registered, registered);
  for (const auto& [action, text] : registered) EXPECT_TRUE(hp.shortcuts.is_registered(text)) << action;
  EXPECT_FALSE(hp.shortcuts.is_registered("F8"));
  EXPECT_FALSE(hp.shortcuts.is_registered("F9"));
  // After a rollback, errors holds no entry keyed by any action id.
  for (const auto& action : kShortcutActions)
    EXPECT_FALSE(rt.errors.contains(std::string(action.action_id))) << "errors describe the old set only";
}

// "refused": registering F9 fails. "write_fails": registering works but the file write fails.
// "rollback_release_fails": the write fails and then F8 cannot be released during the rollback.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutSaveFailure,
    ::testing::Values(FailureCase{"refused", {"F9"}, {}, false, "该组合键无法使用，请换一个", false},
                      FailureCase{"write_fails", {}, {}, true, "保存失败，已恢复原快捷键", false},
                      FailureCase{"rollback_release_fails", {}, {"F8"}, true, "暂时无法释放快捷键，请重试", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShortcutSave, ReleaseFailureKeepsTheOldSetAndRecordingMode) {
  start();
  auto states0 = states();
  // Releasing one of the old set fails first, so nothing new is registered and no file is written.
  hp.shortcuts.refuse_unregister = {"Ctrl+Alt+KeyH"};
  auto answer = save(changed({{"cycle", "F8"}}));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "暂时无法释放快捷键，请重试");
  EXPECT_EQ(answer.states_before, states0 + 1);
  auto rt = runtime();
  EXPECT_EQ(rt.bindings, default_bindings());
  EXPECT_EQ(rt.registered, default_bindings());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ShortcutSave, RestoringDefaultsAfterAnInvalidStart) {
  // A file starting with a byte-order mark is invalid at start, yet saving the defaults works and
  // clears the config error.
  write_file(file(), "\xEF\xBB\xBF{}");
  hp.shortcuts.refuse = {"Ctrl+Alt+KeyR"};
  start();
  EXPECT_TRUE(save(default_bindings()).ok);
  EXPECT_EQ(read_file(file()), serialize_bindings(default_bindings()));
  auto rt = runtime();
  EXPECT_EQ(rt.bindings, default_bindings());
  EXPECT_EQ(rt.errors, (std::map<std::string, std::string>{
                           {"emergency", "应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标"}}));
}

}  // namespace
}  // namespace tw::shortcuts::test
