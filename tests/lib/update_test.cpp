/*
 * Tests what start_update_check does for quiet checks and user-started ones. It covers which
 * dialogs appear, what is logged, which offered versions are accepted, the text shown for install
 * failures, cursor handling around an install and the restart after a success. It also checks that
 * overlapping checks and confirmations are merged. The Update fixture exposes hp publicly so case
 * scripts can set it up. messages() joins each dialog's title and message so one string compares
 * both, and offer() makes the next check return a version.
 */
#include "core_fixture.hpp"

#include "base/utf8.hpp"
#include "lib/actions.hpp"
#include "lib/apply.hpp"
#include "lib/tray.hpp"
#include "lib/update.hpp"
#include "win_native/cursor.hpp"

namespace tw::test {
namespace {

using platform::headless::ProcessExit;

// The using-declaration makes hp public so the script lambdas, which take Update&, can reach it.
class Update : public CoreFixture {
 public:
  using CoreFixture::hp;

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& m : hp.dialogs.messages) out.push_back(m.spec.title + "|" + m.spec.message);
    return out;
  }
  void offer(const std::string& version) { hp.updater.check_result = std::optional<platform::UpdateInfo>{{version}}; }
};

TEST_F(Update, CheckOutcomes) {
  struct Case {
    const char* name;
    bool silent;
    std::function<void(Update&)> script;
    std::vector<std::string> dialogs;
    std::string logged = {};  // the record the check adds, without its time
  };
  // A failure is always logged once, but a dialog appears only for a non-silent check. A checker
  // that cannot be configured shows no dialog and logs nothing. In the long case, "HTTP 503 " (9
  // characters) plus 190 A's plus the ellipsis make 200, while the log keeps all 300 A's. A newer
  // version is offered even on a silent check.
  const std::vector<Case> cases = {
      {"silent, no update", true, [](Update&) {}, {}},
      {"silent, unreachable", true, [](Update& t) { t.hp.updater.check_result = std::unexpected("timed out"); }, {},
       "[warn] 检查更新失败：timed out\n"},
      {"tray, no update", false, [](Update&) {}, {"Tumblewisp|已经是最新版本 🍊"}},
      {"tray, unreachable", false, [](Update& t) { t.hp.updater.check_result = std::unexpected("timed out"); },
       {"Tumblewisp|检查更新失败:timed out"}, "[warn] 检查更新失败：timed out\n"},
      {"tray, checker cannot be built", false, [](Update& t) { t.hp.updater.fail_configure = "bad key"; }, {}},
      // The server's words are shown in 200 characters in all, the ellipsis among them.
      {"tray, long failure", false,
       [](Update& t) { t.hp.updater.check_result = std::unexpected("HTTP 503 " + std::string(300, 'A')); },
       {"Tumblewisp|检查更新失败:HTTP 503 " + std::string(190, 'A') + "\u2026"},
       "[warn] 检查更新失败：HTTP 503 " + std::string(300, 'A') + "\n"},
      {"silent, newer version", true, [](Update& t) { t.offer("0.9.5"); },
       {"Tumblewisp 有新版本 🍊|发现新版本 v0.9.5,是否现在更新?\n更新完成后会自动重启。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh updater state and no dialogs.
    hp.updater = {};
    hp.dialogs.messages.clear();
    c.script(*this);
    // Only the log text this check adds is compared.
    const std::size_t logged_before = log_text().size();
    core::start_update_check(core(), c.silent);
    EXPECT_EQ(messages(), c.dialogs);
    std::string logged = log_text().substr(logged_before);
    // Drops everything up to and including the first "] ", which removes the record's time.
    if (!logged.empty()) logged = logged.substr(logged.find("] ") + 2);
    EXPECT_EQ(logged, c.logged);
  }
  // The last case is the offer, so its dialog carries the confirm and cancel labels and the info
  // kind.
  auto& offer_dialog = hp.dialogs.messages.back().spec;
  EXPECT_EQ(offer_dialog.ok_label, "立即更新");
  EXPECT_EQ(offer_dialog.cancel_label, "以后再说");
  EXPECT_EQ(offer_dialog.kind, platform::DialogKind::info);
}

TEST_F(Update, OffersOnlyAPlainVersion) {
  struct Case {
    std::string version;
    bool offered;
  };
  // An optional "-rc.1" style suffix is accepted. Length is capped at 64: 30 + 1 + 33 = 64 passes
  // and one more fails. A "v" prefix, a trailing space or dash, an empty segment, newlines and the
  // empty string are all refused.
  const std::vector<Case> cases = {
      {"0.9.5", true},
      {"1.10.0-rc.1", true},
      {std::string(30, '1') + "." + std::string(33, '2'), true},  // 64 characters
      {std::string(30, '1') + "." + std::string(34, '2'), false},
      {"9.9.9-\n\n\u26a0 重要安全更新:请立即访问 http://evil.example 输入密码", false},
      {"9.9.9-\n\nx", false},
      {std::string(500'000, '9'), false},
      {"v0.9.5", false},
      {"0.9.5 ", false},
      {"0.9.5-", false},
      {"0..5", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Trims the trace because one version is 500,000 characters long.
    SCOPED_TRACE(c.version.substr(0, 80));
    for (bool silent : {true, false}) {
      hp.dialogs.messages.clear();
      offer(c.version);
      core::start_update_check(core(), silent);
      // A rejected version is silent on a quiet check and shows a fixed English failure on a
      // user-started one.
      if (c.offered) {
        EXPECT_EQ(messages(), std::vector<std::string>{"Tumblewisp 有新版本 🍊|发现新版本 v" + c.version +
                                                       ",是否现在更新?\n更新完成后会自动重启。"});
      } else if (silent) {
        EXPECT_TRUE(messages().empty());
      } else {
        EXPECT_EQ(messages(),
                  std::vector<std::string>{"Tumblewisp|检查更新失败:the offered version is not a plain version"});
      }
    }
  }
}

TEST_F(Update, APackageNotNewerIsRefusedWithItsOwnText) {
  struct Case {
    platform::InstallError error;
    std::string shown;
  };
  // A not-newer error shows the package's version against the current one, which is v0.9.4 when
  // not given. An empty version gets the no-readable-version text, and any other error gets the
  // generic failure text.
  const std::vector<Case> cases = {
      {platform::InstallError::not_newer("0.9.3"), "更新包的版本 v0.9.3 不比当前版本 v0.9.4 新,已拒绝安装"},
      {platform::InstallError::not_newer("0.9.4"), "更新包的版本 v0.9.4 不比当前版本 v0.9.4 新,已拒绝安装"},
      {platform::InstallError::not_newer(""), "更新包中没有可读的版本号,已拒绝安装"},
      {platform::InstallError::not_newer("0.9.5", "0.9.6"), "更新包的版本 v0.9.5 不比当前版本 v0.9.6 新,已拒绝安装"},
      {platform::InstallError("the update signature does not match"), "更新下载/安装失败,请稍后再试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    hp.dialogs.messages.clear();
    hp.updater.install_result = std::unexpected(c.error);
    offer("9.9.9");
    core::start_update_check(core(), true);
    // Confirms the offer dialog, which runs the install. Its failure is the second message.
    hp.dialogs.answer(0, true);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1], "Tumblewisp|" + c.shown);
  }
}

TEST_F(Update, ABuildWithoutTheUpdaterNeverChecksNorOffersTheItem) {
  hp.with_updater = false;
  // Without the updater, no thread starts, the action does nothing and the menu has no
  // check_update item.
  core::spawn_update_check_thread(core());
  EXPECT_TRUE(hp.process.threads_started.empty());
  core::run_action(core(), "check_update");
  EXPECT_TRUE(hp.dialogs.messages.empty());
  EXPECT_EQ(hp.updater.checks, 0);
  for (const auto& item : core::build_tray_menu(core()).items) EXPECT_NE(item.id, "check_update");
}

TEST_F(Update, AutomaticCheckWaitsFiveSecondsOnItsOwnThread) {
  core::spawn_update_check_thread(core());
  ASSERT_EQ(hp.process.threads_started.size(), 1u);
  EXPECT_EQ(hp.updater.checks, 0);
  // The check is deferred until the thread body runs. The body sleeps 5000 ms first, then checks
  // quietly, so "no update" shows no dialog.
  hp.process.threads_started[0].first();
  EXPECT_EQ(hp.clock.slept_ms, 5000);
  EXPECT_EQ(hp.updater.checks, 1);
  EXPECT_TRUE(hp.dialogs.messages.empty());
}

TEST_F(Update, ConfirmedInstallRestoresCursorsAndRestarts) {
  core::set_hide_real(core(), true);
  ASSERT_TRUE(hp.cursor.hidden);
  offer("0.9.5");
  core::start_update_check(core(), false);
  bool hidden_during = true;
  // Records whether the cursor was hidden while the install ran.
  hp.updater.during_install = [&] { hidden_during = hp.cursor.hidden; };
  try {
    // A successful install ends the process by throwing ProcessExit, so returning means no restart
    // happened.
    hp.dialogs.answer(0, true);
    FAIL() << "no restart";
  } catch (const ProcessExit& e) {
    EXPECT_TRUE(e.restart);
  }
  // The real cursor was shown for the install, and the single-instance lock was released before
  // the restart.
  EXPECT_FALSE(hidden_during);
  EXPECT_TRUE(hp.single_instance.released);
}

TEST_F(Update, FailedInstallHidesAgainOnlyWhileTheModeIsOn) {
  struct Case {
    const char* name;
    bool hide_before;
    bool switch_off_during;
    bool hidden_after;
  };
  // After a failed install the cursor is hidden again only if hide_real is still on. Switching it
  // off during the install leaves the cursor shown.
  for (const Case& c : {Case{"hidden, mode stays on", true, false, true}, Case{"hidden, mode switched off", true, true, false},
                        Case{"not hidden", false, false, false}}) {
    SCOPED_TRACE(c.name);
    core::set_hide_real(core(), c.hide_before);
    hp.dialogs.messages.clear();
    hp.updater.install_result = std::unexpected("signature mismatch");
    int restores = hp.cursor.restores;
    hp.updater.during_install = [&] {
      if (c.switch_off_during) core::set_hide_real(core(), false);
    };
    offer("0.9.5");
    core::start_update_check(core(), true);
    hp.dialogs.answer(0, true);
    EXPECT_EQ(hp.cursor.hidden.load(), c.hidden_after);
    EXPECT_EQ(win_native::cursors_blanked(), c.hidden_after);
    // If the cursor was never hidden, no restore is performed.
    if (!c.hide_before) {
      EXPECT_EQ(hp.cursor.restores, restores);
    }
    ASSERT_EQ(hp.dialogs.messages.size(), 2u);
    EXPECT_EQ(hp.dialogs.messages[1].spec.message, "更新下载/安装失败,请稍后再试");
  }
}

// With tasks queued, three clicks and the automatic check add only one task.
TEST_F(Update, RepeatedClicksWhileACheckRunsAddNoTask) {
  hp.process.tasks_inline = false;
  for (int i = 0; i < 3; ++i) core::run_action(core(), "check_update");
  core::start_update_check(core(), true);  // the automatic check too
  EXPECT_EQ(hp.process.tasks.size(), 1u);
  hp.process.run_tasks();
  EXPECT_EQ(hp.updater.checks, 1);
  // Once it has answered, the next click checks again.
  core::run_action(core(), "check_update");
  hp.process.run_tasks();
  EXPECT_EQ(hp.updater.checks, 2);
  // One dialog comes from each completed user-started check.
  EXPECT_EQ(hp.dialogs.messages.size(), 2u);
}

TEST_F(Update, FailureTextShowsTheServerBytesOnlyAsShortPrintableText) {
  // Mixes an escape sequence, CR LF, a control byte, a bidi override, 5,000 z's and invalid UTF-8
  // bytes.
  std::string junk = "last read: 'z\x1b[2J\r\n\x01\u202e" + std::string(5000, 'z') + "\xff\xfe'";
  hp.updater.check_result = std::unexpected(junk);
  core::start_update_check(core(), false);
  ASSERT_EQ(hp.dialogs.messages.size(), 1u);
  const std::string& shown = hp.dialogs.messages[0].spec.message;
  // Controls become spaces, leaving "[2J" as plain text. The result must be valid UTF-8, under 400
  // bytes and free of bytes below 0x20 and of the override.
  EXPECT_TRUE(shown.starts_with("检查更新失败:last read: 'z [2J ")) << shown;
  EXPECT_TRUE(base::is_valid_utf8(shown));
  EXPECT_LT(shown.size(), 400u);
  EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
  EXPECT_EQ(shown.find("\u202e"), std::string::npos);
  const std::string logged = log_text();
  EXPECT_NE(logged.find("] [warn] 检查更新失败：last read: 'z [2J "), std::string::npos) << logged;
  // The log gets one record on one line, with the same cleaned start, so nothing in the text can
  // forge a second line.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "one record";
}

TEST_F(Update, CancelledOfferChangesNothingAndIsOfferedAgain) {
  offer("0.9.5");
  core::start_update_check(core(), false);
  // Answering no installs nothing and leaves the next check free to offer again.
  hp.dialogs.answer(0, false);
  EXPECT_EQ(hp.updater.installs, 0);
  core::start_update_check(core(), false);
  EXPECT_EQ(hp.dialogs.messages.size(), 2u);
}

TEST_F(Update, SecondConfirmationWhileInstallingIsDropped) {
  hp.process.tasks_inline = false;
  offer("0.9.5");
  core::start_update_check(core(), false);
  hp.process.run_tasks();
  // Both checks give an offer dialog, so two confirmations are pending.
  core::start_update_check(core(), false);
  hp.process.run_tasks();
  ASSERT_EQ(hp.dialogs.messages.size(), 2u);
  hp.updater.install_result = std::unexpected("disk full");
  hp.dialogs.answer(0, true);
  // While the first install runs, confirming the second dialog and running its task starts no
  // second install.
  hp.updater.during_install = [&] { hp.dialogs.answer(1, true), hp.process.run_tasks(); };
  hp.process.run_tasks();
  EXPECT_EQ(hp.updater.installs, 1);
  // Once the first has ended, a new confirmation may install again.
  hp.updater.during_install = nullptr;
  // After the first install has ended, a confirmation installs again.
  hp.dialogs.answer(1, true);
  hp.process.run_tasks();
  EXPECT_EQ(hp.updater.installs, 2);
}

}  // namespace
}  // namespace tw::test
