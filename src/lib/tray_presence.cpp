/*
 * Tracks whether a notification area shows the tray icon. It logs the first disappearance once and
 * refreshes the settings page's snapshot on each change.
 */
#include "lib/tray_presence.hpp"

#include "lib/log.hpp"
#include "lib/snapshot.hpp"
#include "shell/app.hpp"

#include <atomic>

namespace tw::core {

namespace {

struct TrayPresence {
  std::atomic<bool> missing{false};
  std::atomic<bool> logged{false};
};

}  // namespace

void note_tray_presence(shell::App& app, bool shown) {
  auto& presence = app.store().emplace<TrayPresence>();
  // exchange returns the previous flag; if it equals the new one, nothing changed and nothing is
  // emitted.
  if (presence.missing.exchange(!shown) == !shown) return;
  if (!shown && !presence.logged.exchange(true)) {
    append_log(
        "[warn] 没有找到通知区域（系统托盘），托盘图标无法显示：关闭设置窗口后，再次启动 Tumblewisp "
        "可回到设置窗口；设置窗口底部的“退出应用”可退出");
  }
  emit_state(app);
}

bool tray_missing(shell::App& app) {
  auto* presence = app.store().try_get<TrayPresence>();
  return presence && presence->missing;
}

}  // namespace tw::core
