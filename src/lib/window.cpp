#include "lib/window.hpp"

#include "lib/links.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tw::core {

namespace {
// On a busy machine the first cursor can take seconds; a window that is to be shown is made at
// once anyway, so waiting long costs nothing.
constexpr std::int64_t kSettingsWindowAtLatestMs = 10000;
}

bool create_settings_window(shell::App& app) {
  auto& windows = *app.platform().windows;
  if (windows.exists("settings")) return true;
  auto made = windows.create(app.config().settings_window);
  if (!made) append_log("[warn] 设置窗口创建失败：" + made.error());
  return made.has_value();
}

void create_settings_window_later(shell::App& app) {
  app.platform().process->spawn_thread([&app] {
    app.platform().clock->sleep_ms(kSettingsWindowAtLatestMs);
    if (!app.halted()) app.post_to_main([&app] { (void)create_settings_window(app); });
  });
}

void show_settings_window(shell::App& app) {
  auto* windows = app.platform().windows;
  auto show = [&app, windows] {
    if (!create_settings_window(app)) return;
    (void)windows->show("settings");
    (void)windows->focus("settings");
  };
  // Window calls belong on the main thread; other callers never wait for it.
  if (app.platform().loop->on_main_thread()) {
    show();
  } else {
    app.post_to_main(show);
  }
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  // Only the program path and one link count as an opened link; any other list opens nothing.
  if (auto* links = app.platform().deep_links; links && args.size() == 2) links->handle_args(args);
  show_settings_window(app);
}

void on_settings_window_event(shell::App& app, platform::WindowEvent& event) {
  if (event.label != "settings") return;
  bool closing = event.kind == platform::WindowEventKind::close_requested;
  if (event.kind == platform::WindowEventKind::focus_lost || closing) links::stop_shortcut_recording(app);
  if (closing) {
    if (event.prevent_close) *event.prevent_close = true;
    (void)app.platform().windows->hide("settings");
  }
}

namespace {

std::atomic<std::terminate_handler> g_previous_terminate{nullptr};
std::atomic<bool> g_installed{false};

// The runtime's own report, which the hook passes every failure on to.
void default_report(const PanicInfo& info) {
  std::string text = panic_description(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

[[noreturn]] void on_terminate() {
  PanicInfo info;
  info.file = "<unknown>";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
      info.message = "unknown exception";
    }
  }
  panic_hook(info);
  if (auto previous = g_previous_terminate.load()) previous();
  std::abort();
}

}  // namespace

std::string panic_description(const PanicInfo& info) {
  std::string text = "panicked at " + info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  if (info.message) text += ":\n" + *info.message;
  return text;
}

void panic_hook(const PanicInfo& info) {
  links::restore_cursors_without_lock();
  append_log("[panic] " + panic_description(info));
  default_report(info);
}

void install_panic_hook() {
  if (g_installed.exchange(true)) return;
  g_previous_terminate = std::set_terminate(&on_terminate);
}

void fatal_error(const std::string& message, std::source_location where) {
  panic_hook(PanicInfo{where.file_name(), static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
                       message});
  std::abort();
}

}  // namespace tw::core
