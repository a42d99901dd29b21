// Classes of the desktop layer, shared between its source files.
#pragma once

#include "platform/linux/cursor_glide.hpp"
#include "platform/linux/overlay_place.hpp"
#include "platform/linux/spotlight.hpp"
#include "platform/linux/text.hpp"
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
  void set_before_restart(std::function<void()> fn) { before_restart_ = std::move(fn); }

 private:
  std::vector<std::string> argv_;
  std::string exe_;
  std::function<void()> before_restart_;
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


// Windows, their webviews and the page bridge.
class LinuxWindows final : public Windows, public PageHost {
 public:
  LinuxWindows(MainLoop& loop, bool have_display);
  Result<> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  Result<> show(const std::string& label) override;
  Result<> hide(const std::string& label) override;
  Result<> unminimize(const std::string& label) override;
  Result<> focus(const std::string& label) override;
  Result<> set_position(const std::string& label, std::int32_t x, std::int32_t y) override;
  Result<> set_size(const std::string& label, std::int32_t width, std::int32_t height) override;
  Result<> set_click_through(const std::string& label) override;
  Result<> close(const std::string& label) override;
  bool is_visible(const std::string& label) const override;
  std::uint64_t native_id(const std::string& label) const override;
  void raise_to_top(std::uint64_t native_id) override;
  void set_default_icon(const WindowIcon& icon) override;
  void set_event_handler(std::function<void(WindowEvent&)> handler) override;
  bool overlays_can_show() const override;
  bool display_open() const override { return have_display_; }
  bool overlay_cursor_on_screen() const override;

  void set_sink(PageSink* sink) override;
  void deliver(const std::string& window, const std::string& event, const std::string& payload_json,
               std::vector<std::uint64_t> listener_ids) override;

  // The integer factor GDK (and so WebKit) applies on this display; any thread.
  int scale_factor() const { return scale_.load(); }

  // Where app pages come from: the embedded store unless replaced (tests serve their own).
  using PageSource = std::function<std::optional<std::pair<std::string, std::string>>(std::string_view path)>;
  void set_page_source(PageSource source) { page_source_ = std::move(source); }
  std::optional<std::pair<std::string, std::string>> page(std::string_view path) const;

  struct Win;  // one window with its webview

  // For the thread that delivers pointer positions, while it carries an overlay's window (see
  // `carry`): when (ms, monotonic) the cursor next moves on by itself, if it does; and that step.
  std::optional<double> carry_due();
  void carry_tick();

 private:
  friend struct WindowsCallbacks;
  struct Pending {
    std::string window, event, payload;
    std::vector<std::uint64_t> ids;
    // A position made here for a page whose cursor is smoothed here: of what kind.
    CursorGlide::Send made = CursorGlide::Send::nothing;
  };

  Win* find(const std::string& label) const;
  Result<> create_window(const WindowSpec& spec, const char* role);
  void stack_band(Win* over);
  void load_band(Win* over);
  void drain();
  bool queue_position(Win* win, double now);
  void post_position(Win* win, double now);
  void glide_tick(Win* win);
  void arm_glide(Win* win, bool timed);
  void on_page_message(Win* win, const std::string& text, void* reply);
  void on_batch_done(const std::string& label);
  void window_event(const std::string& label, WindowEventKind kind, bool* prevent);
  void forget(Win* win);
  void compositing_changed(bool composited);
  void apply(Win* win, OverlayPlace::Step step);
  void move_overlay(Win* win, ViewRect at);
  static ViewRect first_place(int monitor_w, int monitor_h);
  OverlayPlace::Step fresh_page(Win* win);
  void quiet_view_configures(Win* win, bool quiet = true);
  void hold_picture(Win* win, int w, int h);
  // Makes the frame the view is drawing (at the size before the resize) the held picture.
  void keep_picture(Win* win, cairo_t* cr);
  void release_held(Win* win);
  void page_ended(Win* win, const char* reason);
  void reload_ended();
  void make_view(Win* win, WebKitWebView* related);
  void reload_waiting();
  void focus_changed(unsigned long xid, bool in);
  void pointer_at(Win* win, double x, double y);
  void sync_spotlight();
  bool spot_follows(const Win* win) const;

  // While an overlay's window only carries the decorated cursor (the page still, the window
  // following the cursor), the thread that delivers the pointer's positions smooths the cursor
  // and moves the window on its own connection: the main thread is not woken for each position.
  // Meanwhile GTK does not hear the window's moves (its structure events are not selected on GTK's
  // connection), and the main thread takes the window back before anything else touches it.
  struct Carry {
    Win* win = nullptr;
    std::string label;
    unsigned long xid = 0;
    int mon_x = 0, mon_y = 0, scale = 1;
    CursorGlide glide;
    OverlayPlace place;
    double next = 0;         // when the cursor steps on by itself
    bool returning = false;  // handed back: the main thread takes it with the next event
    bool rested = false;     // handed back only because the pointer rested
  };
  void carry(Win* win);
  bool gtk_hears_moves(Win* win, bool on);
  void take_back(Win* win);
  bool carry_position(const std::string& window, const std::string& payload);
  bool carry_move(Carry& c);    // with carry_mu_
  void carry_return(Carry& c);  // with carry_mu_

  MainLoop& loop_;
  bool have_display_;
  std::atomic<int> scale_{1};
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, Win*> wins_;  // main thread
  std::function<void(WindowEvent&)> handler_;
  PageSink* sink_ = nullptr;
  PageSource page_source_;

  std::mutex queue_mu_;
  std::deque<Pending> queue_;
  bool drain_posted_ = false;
  std::set<std::string> in_flight_;  // main thread: windows with a batch not yet taken
  unsigned ended_idle_ = 0;          // reports and reloads pages whose process ended
  std::string ended_reason_;
  std::unique_ptr<Spotlight> spotlight_;  // made when first shown
  Win* spot_around_ = nullptr;             // the overlay whose cursor its hole follows, also while it fades out
  std::atomic<std::uint64_t> spot_xid_{0};  // its X window while shown; read by raise_to_top

  std::mutex carry_mu_;
  std::optional<Carry> carry_;         // guarded by carry_mu_
  std::atomic<bool> carrying_{false};  // carry_ holds a window

  std::mutex overlay_xids_mu_;
  std::map<std::string, std::uint64_t> overlay_xids_;  // by label; read by raise_to_top on any thread
  std::map<std::uint64_t, std::uint64_t> band_xids_;   // an overlay's band window, by the overlay's window
};

class LinuxTray final : public Tray {
 public:
  LinuxTray(bool have_display, std::filesystem::path icon_dir);
  Result<> create(const std::string& id, const std::vector<std::uint8_t>& icon_png, const std::string& tooltip,
                  const MenuModel& menu) override;
  Result<> set_menu(const MenuModel& menu) override;
  void set_menu_handler(std::function<void(const std::string& id)> handler) override;

  void activated(const std::string& id);

 private:
  bool have_display_;
  std::filesystem::path icon_dir_;
  AppIndicator* indicator_ = nullptr;
  std::function<void(const std::string&)> handler_;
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
  explicit LinuxPointer(LinuxWindows* windows = nullptr);
  ~LinuxPointer() override;
  std::optional<Point> position() override;
  bool primary_down() override;
  bool wait_for_input(std::int64_t timeout_ms) override;
  Seen seen() const override { return seen_; }
  void wake() override;

 private:
  LinuxWindows* windows_;  // steps a cursor it carries while the thread waits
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

class LinuxCursor final : public SystemCursor {
 public:
  bool hide() override;
  bool restore() override;

 private:
  std::mutex mu_;
  Display* dpy_ = nullptr;
  bool hidden_ = false;
};

class LinuxForeground final : public ForegroundProgram {
 public:
  std::optional<std::string> image_path() override;
};

}  // namespace tw::platform::linux_impl
