// Classes of the desktop layer, shared between its source files. The windows (LinuxWindows and
// the units behind it) are declared in windows.hpp.
#pragma once

#include "platform/linux/text.hpp"
#include "platform/linux/windows.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusProxy GDBusProxy;
typedef struct _GCancellable GCancellable;

namespace tw::platform::linux_impl {

// One X connection per calling thread, opened on first use and closed when the thread ends.
Display* thread_display();

class LinuxMainLoop final : public MainLoop {
 public:
  LinuxMainLoop();
  void post(std::function<void()> fn) override;
  void run_and_wait(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void run(std::function<void()> ready) override;
  void quit() override;

 private:
  std::thread::id main_id_;
  void* loop_ = nullptr;  // GMainLoop
};

class LinuxProcess final : public Process {
 public:
  LinuxProcess(int argc, char** argv);
  std::vector<std::string> args() const override;
  std::string cwd() const override;
  [[noreturn]] void exit(int code) override;
  [[noreturn]] void restart() override;
  void spawn_thread(std::function<void()> fn, std::size_t stack_bytes) override;
  void spawn_task(std::function<void()> fn) override;

  const std::vector<std::string>& argv() const { return argv_; }
  const std::string& exe_path() const { return exe_; }
  // Runs once, before the process ends or (for a restart) before the new one is started: what
  // the run leaves in shared places goes.
  void set_at_end(std::function<void()> fn) { at_end_ = std::move(fn); }

 private:
  void run_at_end();

  std::vector<std::string> argv_;
  std::string exe_;
  std::function<void()> at_end_;
  std::atomic<bool> ended_{false};
};

class LinuxClock final : public Clock {
 public:
  std::int64_t unix_seconds() const override;
  std::int64_t steady_ms() const override;
  void sleep_ms(std::int64_t ms) override;
};

class LinuxEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

class LinuxFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> config_base() const override;
  std::optional<std::filesystem::path> local_data_base() const override;
  std::optional<std::filesystem::path> cache_base() const override;
  std::filesystem::path temp() const override;
};


class LinuxTray final : public Tray {
 public:
  LinuxTray(bool have_display, std::filesystem::path icon_dir);
  Result<> create(const std::string& id, const std::vector<std::uint8_t>& icon_png, const std::string& tooltip,
                  const MenuModel& menu) override;
  Result<> set_menu(const MenuModel& menu) override;
  void set_menu_handler(std::function<void(const std::string& id)> handler) override;

  void set_presence_handler(std::function<void(bool shown)> handler) override;

  void activated(const std::string& id);
  // Removes the icon folder this run made; any thread, at the end of the run.
  void remove_icon_folder();

  // What shows the icon, as the desktop reports it (main thread): a status-notifier host behind
  // the watcher the indicator registers with, or an old-style tray that embedded the fallback icon.
  void set_host_registered(bool registered);
  void set_embedded(bool embedded);

 private:
  void watch_host();
  void check_host();
  void presence_changed();

  bool have_display_;
  std::filesystem::path icon_dir_;
  std::atomic<bool> icon_written_{false};
  AppIndicator* indicator_ = nullptr;
  std::function<void(const std::string&)> handler_;
  std::function<void(bool)> presence_;
  GDBusProxy* watcher_ = nullptr;
  GCancellable* cancel_ = nullptr;
  bool host_registered_ = false;
  bool embedded_ = false;
  std::optional<bool> reported_;
  unsigned settle_ = 0;  // GLib source of the wait before "none" is reported
};

class LinuxDialogs final : public Dialogs {
 public:
  LinuxDialogs(MainLoop& loop, bool have_display) : loop_(loop), have_display_(have_display) {}
  void error_box(const std::string& title, const std::string& text) override;
  void message(const DialogSpec& spec, std::function<void(bool confirmed)> on_answer) override;

 private:
  MainLoop& loop_;
  bool have_display_;
};

class LinuxSingleInstance final : public SingleInstance {
 public:
  LinuxSingleInstance(MainLoop& loop, std::vector<std::string> argv, std::string cwd);
  Result<bool> acquire(const std::string& identifier,
                       std::function<void(std::vector<std::string> args, std::string cwd)> on_second) override;
  void release() override;
  std::string handover_note() const override { return note_; }

  // The folder that holds the socket: $XDG_RUNTIME_DIR when it is private, else /tmp/<name>-<uid>.
  static Result<std::filesystem::path> runtime_dir(const std::string& name);

 private:
  void serve(int listen_fd);

  MainLoop& loop_;
  std::vector<std::string> argv_;
  std::string cwd_;
  std::mutex mu_;
  int fd_ = -1;
  std::filesystem::path path_;
  std::function<void(std::vector<std::string>, std::string)> on_second_;
  std::string note_;
};

class LinuxDeepLinks final : public DeepLinks {
 public:
  LinuxDeepLinks(MainLoop& loop, std::vector<std::string> args) : loop_(loop), args_(std::move(args)) {}
  void set_scheme(const std::string& scheme) override;
  std::vector<std::string> start_urls() const override;
  void set_handler(std::function<void(const std::string& payload_json)> handler) override;
  void handle_args(const std::vector<std::string>& args) override;

 private:
  MainLoop& loop_;
  std::vector<std::string> args_;  // without the program path
  mutable std::mutex mu_;
  std::string scheme_ = "tumblewisp";
  std::function<void(const std::string&)> handler_;
};

class LinuxAutostart final : public Autostart {
 public:
  explicit LinuxAutostart(std::string exe) : exe_(std::move(exe)) {}
  void configure(const std::string& app_name, const std::vector<std::string>& launch_args) override;
  Result<> enable() override;
  Result<> disable() override;
  Result<bool> is_enabled() override;

 private:
  std::optional<std::filesystem::path> entry_path() const;
  std::string exe_;
  std::string app_name_ = "Tumblewisp";
  std::vector<std::string> args_;
};

class LinuxUrlOpener final : public UrlOpener {
 public:
  explicit LinuxUrlOpener(MainLoop& loop) : loop_(loop) {}
  void open(const std::string& url, std::function<void(const std::string&)> on_failure) override;

 private:
  MainLoop& loop_;
};

class LinuxShortcuts final : public GlobalShortcuts {
 public:
  LinuxShortcuts(MainLoop& loop, bool have_display);
  Result<ShortcutKey> parse(const std::string& text) const override;
  Result<> register_shortcut(const std::string& text) override;
  Result<> unregister_shortcut(const std::string& text) override;
  bool is_registered(const std::string& text) const override;
  void set_handler(std::function<void(const ShortcutKey&, ShortcutState)> handler) override;

  void key_event(unsigned keycode, unsigned state, bool press);

 private:
  struct Grab {
    ShortcutKey key;
    unsigned keycode = 0;
    unsigned mods = 0;
    int users = 0;
    bool down = false;  // held: the keyboard's auto-repeat presses are not reported
  };
  Result<> do_register(const std::string& text);
  Result<> do_unregister(const std::string& text);

  MainLoop& loop_;
  bool have_display_;
  bool filter_installed_ = false;
  mutable std::mutex mu_;
  std::map<std::string, ShortcutKey> texts_;  // registered texts
  std::vector<Grab> grabs_;                   // one per distinct combination
  std::function<void(const ShortcutKey&, ShortcutState)> handler_;
};

// Bounds on what an update server can make the updater wait for or hold.
struct UpdaterLimits {
  long connect_timeout_ms = 20'000;
  long manifest_timeout_ms = 30'000;      // the whole manifest request
  long package_timeout_ms = 30 * 60'000;  // the whole package download
  long low_speed_bytes = 1024;            // a download slower than this many bytes a second...
  long low_speed_seconds = 60;            // ...for this long is given up
  std::size_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_package_bytes = 512u << 20;
};

class LinuxUpdater final : public Updater {
 public:
  // trusts_test_key: this is a test build's own program, which may trust the repository's test key.
  explicit LinuxUpdater(std::string target_exe, UpdaterLimits limits = {}, bool trusts_test_key = false)
      : target_(std::move(target_exe)), limits_(limits), trusts_test_key_(trusts_test_key) {}
  Result<> configure(const std::string& endpoint, const std::string& public_key,
                     const std::string& current_version) override;
  Result<std::optional<UpdateInfo>> check() override;
  std::expected<void, InstallError> download_and_install(
      const UpdateInfo& update, std::function<void(std::uint64_t, std::uint64_t)> progress) override;
  std::filesystem::path install_target() const override { return target_; }

 private:
  std::mutex mu_;
  std::string target_;
  const UpdaterLimits limits_;
  const bool trusts_test_key_;
  std::string endpoint_;
  std::optional<PublicKey> key_;
  std::string current_;
};

// Samples live on every call; waits for XInput 2.2 raw input (see desktop.cpp).
class LinuxPointer final : public Pointer {
 public:
  explicit LinuxPointer(CarrySlot* carried = nullptr);
  ~LinuxPointer() override;
  std::optional<Point> position() override;
  bool primary_down() override;
  bool wait_for_input(std::int64_t timeout_ms) override;
  Seen seen() const override { return seen_; }
  void wake() override;

 private:
  CarrySlot* carried_;  // steps a cursor it carries while the thread waits
  bool step_put_off_ = false;  // its due step waited for the input ready to be read
  int wake_fd_ = -1;       // an eventfd
  Seen seen_ = Seen::nothing;
};

class LinuxMonitors final : public Monitors {
 public:
  explicit LinuxMonitors(const LinuxWindows* windows) : windows_(windows) {}
  Result<std::vector<MonitorInfo>> list() override;
  void watch(std::function<void()> on_change) override;

  void changed() const;  // main thread
  bool is_screen_change(int x_event_type) const;

 private:
  const LinuxWindows* windows_;
  std::function<void()> on_change_;  // main thread
  bool watching_ = false;
  int randr_event_base_ = -1;
};

class LinuxTaps final : public TapSource {
 public:
  Result<> run(std::function<void(bool pressed)> on_button) override;
};

// The pointer is hidden only while a compositing manager runs: without one no overlay can draw a
// cursor in its place. A thread of its own hears the manager go on its own connection and shows
// the pointer at once, before the main loop has heard of it.
class LinuxCursor final : public SystemCursor {
 public:
  LinuxCursor();
  ~LinuxCursor() override;
  bool hide() override;
  bool restore() override;

 private:
  void watch_manager();
  void manager_changed(bool running);

  std::mutex mu_;
  Display* dpy_ = nullptr;
  bool hidden_ = false;
  bool manager_ = false;  // a compositing manager owns the screen's selection
  int stop_fd_ = -1;
  std::thread watcher_;
};

class LinuxForeground final : public ForegroundProgram {
 public:
  std::optional<std::string> image_path() override;
};

}  // namespace tw::platform::linux_impl
