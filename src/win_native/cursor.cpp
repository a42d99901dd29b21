#include "win_native/cursor.hpp"

#include "lib/log.hpp"
#include "shell/app.hpp"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tw::win_native {

namespace {

constexpr std::int64_t kGuardIntervalMs = 2000;

std::mutex cursor_lock;
std::atomic<bool> blanked{false};  // the hide mode is on
// The overlays are hidden (no compositing): then the real cursor is the only pointer on screen
// and stays visible, whatever the mode, until they are back.
std::atomic<bool> overlays_off{false};

// The cursor service the lock-free restore uses; bound by every call
// that has the app, so it is set before anything can be hidden.
std::atomic<platform::SystemCursor*> bound_cursor{nullptr};

void bind(shell::App& app) {
  bound_cursor = app.platform().cursor;
}

bool write_flag(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, "1", 1) == 1;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

void remove_flag() {
  std::error_code ec;
  std::filesystem::remove(cursor_flag_path(), ec);
}

void blank(platform::SystemCursor* cursor) {
  if (cursor) (void)cursor->hide();
}

void reload(platform::SystemCursor* cursor) {
  if (cursor) (void)cursor->restore();
}

}  // namespace

std::filesystem::path cursor_flag_path() {
  if (auto folder = core::local_app_folder()) return *folder / "cursor_hidden.flag";
  if (auto temp = core::private_temp_folder()) return *temp / "tumblewisp_cursor_hidden.flag";
  return {};
}

bool hide_system_cursors(shell::App& app) {
  bind(app);
  std::lock_guard lock(cursor_lock);
  if (overlays_off) {
    blanked = true;
    return true;
  }
  if (!write_flag(cursor_flag_path())) return false;
  blank(app.platform().cursor);
  blanked = true;
  return true;
}

void restore_system_cursors(shell::App& app) {
  bind(app);
  std::lock_guard lock(cursor_lock);
  blanked = false;
  reload(app.platform().cursor);
  remove_flag();
}

bool cursors_blanked() { return blanked; }

void restore_cursors_without_lock() {
  if (!blanked.exchange(false)) return;
  reload(bound_cursor);
  remove_flag();
}

void recover_cursors_at_start(shell::App& app) {
  bind(app);
  std::error_code ec;
  if (std::filesystem::exists(cursor_flag_path(), ec)) restore_system_cursors(app);
}

void overlays_shown(shell::App& app, bool shown) {
  bind(app);
  std::lock_guard lock(cursor_lock);
  if (overlays_off == !shown) return;
  overlays_off = !shown;
  if (!blanked) return;
  if (!shown) {
    reload(app.platform().cursor);
    remove_flag();
  } else if (write_flag(cursor_flag_path())) {
    blank(app.platform().cursor);
  } else {
    blanked = false;  // as a hide whose flag cannot be written: nothing is hidden
  }
}

void cursor_guard_pass(shell::App& app) {
  std::lock_guard lock(cursor_lock);
  if (!blanked || overlays_off) return;
  blank(app.platform().cursor);
  // Only the fatal-error hook clears the flag without the lock: undo what this pass just did.
  if (!blanked) reload(app.platform().cursor);
}

void cursor_guard_thread(shell::App& app) {
  bind(app);
  while (true) {
    app.platform().clock->sleep_ms(kGuardIntervalMs);
    if (app.halted()) return;
    cursor_guard_pass(app);
  }
}

}  // namespace tw::win_native
