/*
 * Runs the program from process start: it generates the configuration on a thread with a chosen
 * stack size, creates the App, claims the single instance, wires the platform handlers, registers
 * shared objects and enters the event loop, which runs setup. It also decides the answers to
 * command-line queries and builds the startup error texts. Every start failure goes through
 * end_start, which halts the App, logs, shows an error box and exits with status 1. The
 * single-instance, shortcut and window handlers check halted first, and compositing changes are
 * logged only when the reported state changes.
 */
#include "lib/run.hpp"

#include "lib/app_state.hpp"
#include "lib/links.hpp"
#include "lib/log.hpp"
#include "lib/settings.hpp"
#include "lib/setup.hpp"
#include "lib/window.hpp"
#include "base/utf8.hpp"
#include "shell/app.hpp"
#include "shell/app_config.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tw::core {

namespace {

constexpr char kUsage[] =
    "用法：tumblewisp [--autostart] [tumblewisp://skin/<id>]\n"
    "      tumblewisp -h | --help | -V | --version\n";

// Any argument starting with '-' counts as an option, a lone "-" included.
bool is_option(std::string_view arg) { return arg.starts_with('-'); }

}  // namespace

std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args) {
  // args[0] is skipped; non-options such as deep links, and --autostart, pass, and the first other
  // option decides: "-h -V" gives the help, "--bogus -V" gives the unknown-option text with status
  // 2.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_option(arg) || arg == "--autostart") continue;
    if (arg == "--version" || arg == "-V") {
      return CommandLineAnswer{"Tumblewisp " + std::string(shell::kProductVersion) + "\n"};
    }
    if (arg == "--help" || arg == "-h") {
      return CommandLineAnswer{std::string(kUsage) +
                               "\n"
                               "在每台显示器上为鼠标指针加上装饰光标与点击特效。程序常驻系统托盘，\n"
                               "已在运行时再次启动会打开它的设置窗口。\n"
                               "\n"
                               "  --autostart               登录时启动：不打开设置窗口\n"
                               "  tumblewisp://skin/<id>    选用该皮肤（交给正在运行的程序）\n"
                               "  -h, --help                显示本说明后退出\n"
                               "  -V, --version             显示版本后退出\n"
                               "\n"
                               "应急恢复鼠标：Ctrl+Alt+R\n"};
    }
    // The argument comes from outside and goes to a terminal.
    return CommandLineAnswer{"tumblewisp：未知选项“" + base::printable_text(arg, 64) + "”\n" + kUsage, 2};
  }
  return std::nullopt;
}

// Unlike command_line_answer this also looks at args[0]; any argument exactly equal to
// "--autostart" counts.
bool has_autostart_arg(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--autostart") return true;
  return false;
}

bool has_autostart_arg(const platform::Platform& platform) {
  // Without a process service this is false.
  return platform.process && has_autostart_arg(platform.process->args());
}

void show_startup_error(platform::Platform& platform, const std::string& message) {
  // Without a dialog service nothing is shown, and the log line is the only record.
  if (platform.dialogs) platform.dialogs->error_box("Tumblewisp 启动失败", message);
}

std::string start_failure_message(const std::string& error) {
  return "启动失败:" + error + "\n\n日志文件:" + log_file_path().string() + "\n把日志发给客服可帮助定位问题。";
}

std::string overlay_failure_message() {
  return "启动失败:覆盖层窗口创建失败。\n常见原因:WebKitGTK 缺失或损坏,重装 WebKitGTK 后重试。\n\n日志:" +
         log_file_path().string();
}

namespace {

// DISPLAY as it may stand in the log and the box: it comes from outside.
std::string display_text(const std::optional<std::string>& display) {
  return display && !display->empty() ? base::printable_text(*display, 64) : std::string();
}

// Compositing as last logged; main thread.
struct CompositingSeen {
  // Empty until the first note_compositing call, so the first reading is judged against nothing
  // logged yet.
  std::optional<bool> composited;
};

}  // namespace

std::string no_display_log_line(const std::optional<std::string>& display) {
  const std::string d = display_text(display);
  return d.empty() ? "[fatal] 没有 X 显示：未设置 DISPLAY" : "[fatal] 无法连接 X 显示 " + d;
}

std::string no_display_message(const std::optional<std::string>& display) {
  const std::string d = display_text(display);
  return (d.empty() ? "启动失败:没有 X 显示(未设置 DISPLAY)。" : "启动失败:无法连接 X 显示 " + d + "。") +
         "\nTumblewisp 需要在 X11 桌面会话中运行。\n\n日志:" + log_file_path().string();
}

std::optional<std::string> compositing_log_line(std::optional<bool> before, bool now) {
  // Cases: the same value as before, or a first reading that is composited, log nothing; a first
  // reading without compositing gives the no-compositor warning; true to false gives the stopped
  // warning; false to true gives the started line.
  if (before == now || (!before && now)) return std::nullopt;
  if (!now) {
    return before ? "[warn] 合成管理器已停止：装饰光标不再绘制，真实光标恢复显示"
                  : "[warn] 没有合成管理器：装饰光标不绘制（覆盖层保持隐藏），启动 picom 或 xcompmgr 后自动出现";
  }
  return "[info] 合成管理器已启动：装饰光标开始绘制";
}

void note_compositing(shell::App& app) {
  auto* seen = app.store().try_get<CompositingSeen>();
  // The record is created in the app's store on first use.
  if (!seen) seen = &app.store().emplace<CompositingSeen>();
  const bool now = app.platform().windows->overlays_can_show();
  if (auto line = compositing_log_line(seen->composited, now)) append_log(*line);
  seen->composited = now;
}

void end_start(platform::Platform& platform, shell::App* app, const std::string& log_line,
               const std::string& message) {
  // The box runs a nested loop: shortcuts, tray, second starts, pages and timers must not act
  // behind it (Ctrl+Alt+R would save the defaults over a settings file that failed to load).
  if (app) app->halt();
  append_log(log_line);
  show_startup_error(platform, message);
  platform.process->exit(1);
  std::abort();  // exit does not return
}

void start_failure(platform::Platform& platform, const std::string& error) {
  end_start(platform, nullptr, "[fatal] 启动/运行失败: " + error, start_failure_message(error));
}

void start_failure(shell::App& app, const std::string& error) {
  end_start(app.platform(), &app, "[fatal] 启动/运行失败: " + error, start_failure_message(error));
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A rejected stack size skips thread creation and reports failure, as does a failed create.
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // fn's address stays valid for the thread because the join below returns only after the thread
  // finishes.
  ok = ok && pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  // The caller blocks until fn has run, so whatever fn fills in is ready when this returns true.
  pthread_join(thread, nullptr);
  return true;
}

void register_shared_objects(shell::App& app) {
  app.manage(std::make_unique<AppState>());
  // Settings start from the defaults here, before any file is loaded.
  app.manage(std::make_unique<SettingsState>()).replace(default_settings());
  links::register_shortcut_runtime(app);
  // Every shell command is forwarded to the shortcut subsystem's handler.
  app.set_command_handler([&app](shell::Command command) { links::handle_command(app, std::move(command)); });
  links::register_pointer_state(app);
}

void run(platform::Platform platform) {
  // Set first, so a failure before the App exists can still find the log folder and write the log.
  set_log_platform(platform.folders, platform.clock);

  shell::AppConfig config;
  // A failure here happens before any App exists, so the platform-only overload reports it.
  if (!run_on_thread_with_stack(kConfigThreadStack, [&] { config = shell::generate_app_context(); })) {
    start_failure(platform, "无法启动配置线程");
  }
  shell::App& app = shell::App::create(platform, std::move(config));
  auto& p = app.platform();

  // Services. The single-instance guard comes first: a second start hands over and ends
  // before any window of its own exists.
  if (p.single_instance) {
    auto first = p.single_instance->acquire(app.config().identifier,
                                            [&app](std::vector<std::string> args, std::string cwd) {
                                              if (!app.halted()) on_second_instance(app, args, cwd);
                                            });
    if (!first) start_failure(app, first.error());
    // acquire yields an error, true for the first instance, or false when another instance is
    // already running and this start is handed to it.
    if (!*first) {
      if (std::string note = p.single_instance->handover_note(); !note.empty()) append_log(note);
      // The second start exits with status 0 before creating any window.
      p.process->exit(0);
    }
  }
  if (!app.config_dir()) start_failure(app, "无法取得应用设置目录");
  // Only the first configured scheme is registered.
  if (p.deep_links && !app.config().deep_link_schemes.empty()) p.deep_links->set_scheme(app.config().deep_link_schemes.front());
  // Login starts are given --autostart, the argument has_autostart_arg looks for.
  if (p.autostart) p.autostart->configure(app.config().product_name, {"--autostart"});
  if (p.shortcuts) {
    p.shortcuts->set_handler([&app](const platform::ShortcutKey& key, platform::ShortcutState state) {
      if (!app.halted()) links::on_global_shortcut(app, key, state);
    });
  }

  register_shared_objects(app);
  p.windows->set_event_handler([&app](platform::WindowEvent& event) {
    if (app.halted()) return;
    if (event.kind == platform::WindowEventKind::overlays_shown_changed) {
      links::overlays_shown_changed(app);
      // A login start creates the settings window once the first cursor is on screen.
      if (app.platform().windows->overlay_cursor_on_screen()) (void)create_settings_window(app);
    } else if (event.kind == platform::WindowEventKind::page_ended) {
      // A page process ending is logged with the window label and the detail the platform gives.
      append_log("[warn] 窗口 " + event.label + " 的网页进程结束（" + event.detail + "），重新载入");
    } else {
      // Every other event kind goes to the settings window's handler.
      on_settings_window_event(app, event);
    }
  });

  p.loop->run([&app] {
    // Setup runs in the callback the loop is started with, so a setup failure is reported through
    // the App.
    if (auto done = setup_app(app); !done) start_failure(app, done.error());
  });
  // Reached when the loop returns; the process then exits with status 0.
  p.process->exit(0);
}

int exe_main(platform::Platform platform) {
  run(platform);
  // run ends by exiting the process, so this return is not expected to be reached.
  return 0;
}

}  // namespace tw::core
