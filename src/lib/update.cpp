/*
 * Checks for and installs self-updates when the platform has an updater. spawn_update_check_thread
 * waits five seconds on its own thread and then starts a silent check. start_update_check uses
 * UpdateFlow.checking so that only one check runs at a time. run_update_check asks the updater and
 * answers through the log and, unless silent, a dialog. A confirmed offer goes through
 * on_update_answer to install_update on a task, which either restarts the process or restores the
 * cursors and explains the failure.
 */
#include "lib/update.hpp"

#include "base/atomic_write.hpp"
#include "base/utf8.hpp"
#include "base/version.hpp"
#include "lib/app_state.hpp"
#include "lib/links.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"
#include "skins/service_client.hpp"

#include <atomic>

namespace tw::core {

namespace {

// Only one installation may run: two would replace the same files under each other. Only one
// check runs at a time: a slow server must not pile up a task per click.
struct UpdateFlow {
  std::atomic<bool> checking{false};
  std::atomic<bool> installing{false};
};

// The failure text may quote the server's bytes: the log keeps more of them than a box shows.
constexpr std::size_t kMaxLoggedErrorChars = 1000;

void info_dialog(shell::App& app, const std::string& title, const std::string& message) {
  if (auto* dialogs = app.platform().dialogs) dialogs->message({title, message, platform::DialogKind::info}, nullptr);
}

}  // namespace

void spawn_update_check_thread(shell::App& app) {
  if (!app.platform().updater) return;  // a build without the self-updater never checks
  app.platform().process->spawn_thread([&app] { delayed_update_check(app); }, 0);
}

void remove_interrupted_download(shell::App& app) {
  auto* updater = app.platform().updater;
  if (!updater) return;
  const auto target = updater->install_target();
  const auto name = target.filename().string();
  // A target with no file name has nothing to match, so nothing is removed.
  if (name.empty()) return;
  // Only leftovers whose target is exactly the install file are deleted from its directory.
  base::remove_atomic_write_leftovers(target.parent_path(), [&name](std::string_view t) { return t == name; });
}

void delayed_update_check(shell::App& app) {
  // The first check waits 5000 ms after start; a halted app skips it.
  app.platform().clock->sleep_ms(5000);
  if (!app.halted()) start_update_check(app, true);
}

void start_update_check(shell::App& app, bool silent) {
  auto& flow = app.store().emplace<UpdateFlow>();
  // exchange returns true when a check is already running; the new request is then dropped, not
  // queued.
  if (flow.checking.exchange(true)) return;
  app.platform().process->spawn_task([&app, &flow, silent] {
    // Done's destructor clears checking when the task ends, even if run_update_check throws, so
    // the next check can start.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{flow.checking};
    run_update_check(app, silent);
  });
}

void run_update_check(shell::App& app, bool silent) {
  auto* updater = app.platform().updater;
  if (!updater) return;
  const auto& config = app.config();
  // Only the first configured endpoint is used; with none, the updater gets an empty string.
  std::string endpoint = config.update_endpoints.empty() ? std::string() : config.update_endpoints.front();
  // A failed configuration ends the check with no log line and no dialog, even when not silent.
  if (!updater->configure(endpoint, config.update_public_key, config.version)) return;

  auto result = updater->check();
  // The check has three outcomes: an error, no update (an empty result) or an offer.
  if (!result) {
    core::append_log("[warn] 检查更新失败：" + base::printable_text(result.error(), kMaxLoggedErrorChars));
    if (!silent)
      info_dialog(app, "Tumblewisp",
                  "检查更新失败:" + skins::shown_failure_text(result.error(), base::kMaxShownServerChars));
    return;
  }
  if (!*result) {
    if (!silent) info_dialog(app, "Tumblewisp", "已经是最新版本 \U0001F34A");
    return;
  }
  platform::UpdateInfo update = **result;
  // The offer shows the version: a server's free text never reaches the dialog.
  if (!base::is_plain_version(update.version)) {
    core::append_log("[warn] 检查更新失败：the offered version is not a plain version");
    if (!silent) info_dialog(app, "Tumblewisp", "检查更新失败:the offered version is not a plain version");
    return;
  }
  platform::DialogSpec spec{"Tumblewisp 有新版本 \U0001F34A",
                            "发现新版本 v" + update.version + ",是否现在更新?\n更新完成后会自动重启。",
                            platform::DialogKind::info, "立即更新", "以后再说"};
  if (auto* dialogs = app.platform().dialogs) {
    // update is captured by value, so the callback keeps its own copy whenever the dialog answers.
    dialogs->message(spec, [&app, update](bool confirmed) { on_update_answer(app, update, confirmed); });
  }
}

void on_update_answer(shell::App& app, const platform::UpdateInfo& update, bool confirmed) {
  if (!confirmed) return;
  // Installing runs on a task rather than inside the dialog callback.
  app.platform().process->spawn_task([&app, update] { install_update(app, update); });
}

void install_update(shell::App& app, const platform::UpdateInfo& update) {
  auto& flow = app.store().emplace<UpdateFlow>();
  if (flow.installing.exchange(true)) return;  // a second confirmation while one runs is dropped

  // System cursors are restored for the installation. They are hidden again afterwards only if
  // they were hidden before and hide_real is still set.
  bool were_hidden = links::cursors_blanked(app);
  if (were_hidden) links::restore_system_cursors(app);

  auto done = app.platform().updater->download_and_install(update, [](std::uint64_t, std::uint64_t) {});
  if (done) {
    // The single-instance lock is released before the restart so that the new process can take it.
    if (auto* single = app.platform().single_instance) single->release();
    app.platform().process->restart();
  }
  // hide_real is read now because it may have changed during the download.
  bool hide_real = app.state<AppState>().copy().hide_real;
  if (were_hidden && hide_real) (void)links::hide_system_cursors(app);
  // installing is cleared before the dialog, so a later confirmation can try again.
  flow.installing = false;
  info_dialog(app, "Tumblewisp", install_failure_text(done.error(), app.config().version));
}

std::string install_failure_text(const platform::InstallError& error, const std::string& running_version) {
  // A failure other than a version refusal gets a generic text. A refusal without a package
  // version says so. Otherwise the package version is compared against newer_version, or against
  // the running version when newer_version is empty: package 1.2.0 with running 1.3.0 reads v1.2.0
  // against v1.3.0.
  if (!error.refused_as_old) return "更新下载/安装失败,请稍后再试";
  if (error.package_version.empty()) return "更新包中没有可读的版本号,已拒绝安装";
  const std::string& installed = error.newer_version.empty() ? running_version : error.newer_version;
  return "更新包的版本 v" + base::printable_text(error.package_version, base::kMaxShownServerChars) +
         " 不比当前版本 v" + base::printable_text(installed, base::kMaxShownServerChars) + " 新,已拒绝安装";
}

}  // namespace tw::core
