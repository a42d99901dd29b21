// Operating-system services the program needs, named after what the program does with them.
// Two implementations: headless/ (scripted, for tests) and linux/ (GTK, WebKitGTK, X11).
//
// Threading (every implementation):
// - The main thread runs the event loop; window, webview, tray and menu calls happen there.
//   Methods documented "main thread" may be called from another thread only through
//   MainLoop::run_on_main_and_wait.
// - PageHost::deliver never waits for the main thread: it enqueues, so it is safe under locks.
// - SystemCursor, Pointer, Monitors::list, ForegroundProgram and Windows::raise_to_top may be
//   called from any thread and never wait for the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

template <typename T = void>
using Result = std::expected<T, std::string>;

// ---------------------------------------------------------------- process, loop, time
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues fn to run on the main thread; never waits.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn inline on the main thread, otherwise queues it and blocks until it has run.
  // Callers must hold no program lock.
  virtual void run_and_wait(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs the loop on the calling thread (which becomes the main thread); ready is called on
  // the loop once it runs. Returns when quit() is called.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual std::vector<std::string> args() const = 0;  // without argv[0]
  virtual std::string cwd() const = 0;
  // Ends the process with code (no static destructors run under live threads).
  [[noreturn]] virtual void exit(int code) = 0;
  // Starts a new instance with the same arguments, then exits this one with code 0.
  [[noreturn]] virtual void restart() = 0;
  // Starts a detached thread with the given stack size in bytes (0: default).
  virtual void spawn_thread(std::function<void()> fn, std::size_t stack_bytes = 2u << 20) = 0;
  // Runs fn as a task on the asynchronous runtime (network work).
  virtual void spawn_task(std::function<void()> fn) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in whole seconds since 1970-01-01 UTC (negative before 1970).
  virtual std::int64_t unix_seconds() const = 0;
  // Monotonic milliseconds since an arbitrary start.
  virtual std::int64_t steady_ms() const = 0;
  virtual void sleep_ms(std::int64_t ms) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class Folders {
 public:
  virtual ~Folders() = default;
  // The user's configuration base (roaming application data); none when it cannot be named.
  virtual std::optional<std::filesystem::path> config_base() const = 0;
  // The user's local data base (where the program keeps its log and cursor flag); may be none.
  virtual std::optional<std::filesystem::path> local_data_base() const = 0;
  // The user's cache base (files the program can make again); none: nothing is cached.
  virtual std::optional<std::filesystem::path> cache_base() const { return std::nullopt; }
  virtual std::filesystem::path temp() const = 0;
};

// ---------------------------------------------------------------- windows and pages
struct WindowSpec {
  std::string label;
  std::string url;  // page path on the app's own origin, e.g. "index.html"
  std::string title;
  // Physical pixels for overlays; logical pixels for the configured window.
  std::int32_t x = 0, y = 0;
  std::int32_t width = 800, height = 600;
  bool overlay = false;  // transparent, undecorated, click-through, topmost, no taskbar, unfocusable
  // An overlay whose page draws its selection band in a second overlay window right below it
  // (labelled with "-band" added), so its own window can follow the pointer while the band shows.
  bool band_window = false;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
};

// 8-bit RGBA rows, not premultiplied.
struct WindowIcon {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// overlays_shown_changed (no label): an overlay's decorated cursor came on screen, or none is
// on screen any more (Windows::overlay_cursor_on_screen tells which).
// page_ended: the window's page lost its process (detail: the reason); it is loaded again.
enum class WindowEventKind { focus_lost, focus_gained, close_requested, destroyed, overlays_shown_changed, page_ended };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  // For close_requested: set to true to keep the window open.
  bool* prevent_close = nullptr;
  std::string detail;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Main thread.
  virtual Result<> create(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual Result<> show(const std::string& label) = 0;
  virtual Result<> hide(const std::string& label) = 0;
  virtual Result<> unminimize(const std::string& label) = 0;
  virtual Result<> focus(const std::string& label) = 0;
  virtual Result<> set_position(const std::string& label, std::int32_t x, std::int32_t y) = 0;
  virtual Result<> set_size(const std::string& label, std::int32_t width, std::int32_t height) = 0;
  // The window lets every mouse event through to what lies below it.
  virtual Result<> set_click_through(const std::string& label) = 0;
  virtual Result<> close(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) const = 0;
  // An id usable from any thread with raise_to_top; 0 when the window has none.
  virtual std::uint64_t native_id(const std::string& label) const = 0;
  // Any thread, never waits for the main thread: puts the window above all others.
  virtual void raise_to_top(std::uint64_t native_id) = 0;
  // The icon of every window that sets none of its own.
  virtual void set_default_icon(const WindowIcon& icon) = 0;
  // Main thread. Whether overlay windows can be shown: a transparent overlay needs the desktop's
  // compositing. Without it overlays are still created, stay hidden (show fails) and appear
  // by themselves once it starts.
  virtual bool overlays_can_show() const = 0;
  // Main thread. Whether the desktop's display could be opened; without one no window can be made.
  virtual bool display_open() const { return true; }
  // Whether an overlay has put a frame that draws the decorated cursor on screen (and it is still
  // there): only then may the real pointer be hidden.
  virtual bool overlay_cursor_on_screen() const { return overlays_can_show(); }
  // Called on the main thread for every window event.
  virtual void set_event_handler(std::function<void(WindowEvent&)> handler) = 0;
};

// What a page sends to the native side. The implementation calls these on the main thread,
// in the order each page sent its messages.
class PageSink {
 public:
  virtual ~PageSink() = default;
  struct Reply {
    virtual ~Reply() = default;
    virtual void ok(const std::string& json) = 0;
    virtual void error(const std::string& text) = 0;
  };
  // Registration of a page listener; the page's promise resolves once this returns, or
  // rejects with the refusal's text (a window the permissions do not allow to listen).
  virtual Result<> page_listen(const std::string& window, std::uint64_t id, const std::string& event,
                               const std::optional<std::string>& target) = 0;
  virtual void page_unlisten(const std::string& window, std::uint64_t id) = 0;
  // A page's emit; a refusal's text rejects the page's promise.
  virtual Result<> page_emit(const std::string& window, const std::string& event,
                             const std::string& payload_json) = 0;
  virtual void page_invoke(const std::string& window, const std::string& command,
                           const std::string& args_json, std::unique_ptr<Reply> reply) = 0;
  // The page of window was (re)loaded: its old listeners are gone.
  virtual void page_loaded(const std::string& window) = 0;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void set_sink(PageSink* sink) = 0;
  // Any thread, never waits: hands one event to the listeners with these ids in window's page.
  // Sends to one window arrive in send order.
  virtual void deliver(const std::string& window, const std::string& event,
                       const std::string& payload_json, std::vector<std::uint64_t> listener_ids) = 0;
};

// ---------------------------------------------------------------- tray and dialogs
enum class MenuItemKind { plain, check, separator };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::plain;
  std::string id;
  std::string label;
  bool checked = false;
  bool enabled = true;
  std::string accelerator;  // shown at the right of the label, e.g. "Ctrl+Alt+E"

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuModel {
  std::vector<MenuItem> items;
  friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread. icon_png: PNG bytes of the icon.
  virtual Result<> create(const std::string& id, const std::vector<std::uint8_t>& icon_png,
                          const std::string& tooltip, const MenuModel& menu) = 0;
  virtual Result<> set_menu(const MenuModel& menu) = 0;
  // Called on the main thread with the chosen item's id.
  virtual void set_menu_handler(std::function<void(const std::string& id)> handler) = 0;
  // Whether a notification area shows the icon, once that is known and whenever it changes:
  // called on the main thread. A service that cannot tell never calls it.
  virtual void set_presence_handler(std::function<void(bool shown)> handler) { (void)handler; }
};

enum class DialogKind { info, warning, error };

struct DialogSpec {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::info;
  // Empty labels: a single default button.
  std::string ok_label;
  std::string cancel_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal error box; blocks the caller until closed. Usable before the loop runs, from any thread.
  virtual void error_box(const std::string& title, const std::string& text) = 0;
  // Non-blocking; on_answer (optional) gets true when the confirming button was chosen.
  virtual void message(const DialogSpec& spec, std::function<void(bool confirmed)> on_answer) = 0;
};

// ---------------------------------------------------------------- shell services
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True: this is the first instance; on_second will get (args, cwd) of later starts, on the
  // main thread. False: another instance runs and has been handed this start's args and cwd.
  virtual Result<bool> acquire(const std::string& identifier,
                               std::function<void(std::vector<std::string> args, std::string cwd)> on_second) = 0;
  // Gives the instance up (before a restart starts the new process).
  virtual void release() = 0;
  // After a handover: a log line when this start's arguments could not go along; empty otherwise.
  virtual std::string handover_note() const { return {}; }
};

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  virtual void set_scheme(const std::string& scheme) = 0;
  // Links the program was started with.
  virtual std::vector<std::string> start_urls() const = 0;
  // Later links: payload is the JSON text of an array of URL strings; main thread.
  virtual void set_handler(std::function<void(const std::string& payload_json)> handler) = 0;
  // Offers the arguments of a second start; links among them reach the handler.
  virtual void handle_args(const std::vector<std::string>& args) = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual void configure(const std::string& app_name, const std::vector<std::string>& launch_args) = 0;
  virtual Result<> enable() = 0;
  virtual Result<> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Opens the address in the user's default handler. A failure is not reported to the user;
  // on_failure gets the system's error text (possibly later, on the main thread).
  virtual void open(const std::string& url, std::function<void(const std::string&)> on_failure) = 0;
};

enum class Modifier : std::uint8_t { alt = 1, ctrl = 2, shift = 4, super = 8 };

// A parsed shortcut: a modifier set and one key named by its physical key code ("KeyR",
// "Digit1", "F5", "ArrowUp", ...). Equal when both parts are equal.
struct ShortcutKey {
  std::uint8_t modifiers = 0;
  std::string code;
  friend bool operator==(const ShortcutKey&, const ShortcutKey&) = default;
};

enum class ShortcutState { pressed, released };

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // "Ctrl+Alt+R" style text -> key; rejected texts give an error.
  virtual Result<ShortcutKey> parse(const std::string& text) const = 0;
  // Carried out on the main thread; callers on other threads wait.
  virtual Result<> register_shortcut(const std::string& text) = 0;
  virtual Result<> unregister_shortcut(const std::string& text) = 0;
  virtual bool is_registered(const std::string& text) const = 0;
  // Every press and release of a registered shortcut, on the main thread.
  virtual void set_handler(std::function<void(const ShortcutKey&, ShortcutState)> handler) = 0;
};

struct UpdateInfo {
  std::string version;
  std::string download_url;
  std::string signature;
  std::string notes;
};

// Why an installation did not happen: a failure (download, signature, writing), or a verified
// package refused because the version it carries is not newer than the running one or the file it
// would replace (empty package_version: it carries none that can be read; newer_version: the
// replaced file's version when that is newer than the running one).
struct InstallError {
  InstallError(std::string why) : text(std::move(why)) {}
  InstallError(const char* why) : text(why) {}
  static InstallError not_newer(std::string package_version, std::string newer_version = {}) {
    InstallError e("the package is not newer than the installed program");
    e.refused_as_old = true;
    e.package_version = std::move(package_version);
    e.newer_version = std::move(newer_version);
    return e;
  }
  std::string text;
  bool refused_as_old = false;
  std::string package_version;
  std::string newer_version;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual Result<> configure(const std::string& endpoint, const std::string& public_key,
                             const std::string& current_version) = 0;
  // Blocking (run it as a task): no update, an update, or an error text.
  virtual Result<std::optional<UpdateInfo>> check() = 0;
  // Blocking: downloads, verifies and installs. progress gets (received, total or 0).
  virtual std::expected<void, InstallError> download_and_install(
      const UpdateInfo& update, std::function<void(std::uint64_t, std::uint64_t)> progress) = 0;
  // The file an installation replaces; a download in progress is written beside it.
  virtual std::filesystem::path install_target() const = 0;
};

// ---------------------------------------------------------------- pointer and desktop
struct Point {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct MonitorInfo {
  std::string name;
  std::int32_t x = 0, y = 0;  // physical pixels
  std::int32_t width = 0, height = 0;
  double scale = 1.0;  // the factor a page in a window on this monitor really uses
  bool primary = false;
};

class Pointer {
 public:
  virtual ~Pointer() = default;
  // Any thread (each thread gets its own connection where that matters).
  virtual std::optional<Point> position() = 0;
  // The primary button (after the user's button swap) is down.
  virtual bool primary_down() = 0;
  // On the sampling thread: blocks until the pointer moves or a button is pressed or released
  // (input that arrived since the previous call counts at once), or until timeout_ms passed;
  // each call forgets the input it saw. Returns false at once when input cannot be watched:
  // the caller then samples at a fixed rate.
  virtual bool wait_for_input(std::int64_t timeout_ms) {
    (void)timeout_ms;
    return false;
  }
  // What the last wait saw. One that cannot tell the kinds apart says buttons.
  enum class Seen { nothing, moves, buttons };
  virtual Seen seen() const { return Seen::buttons; }
  // Any thread: a wait going on (or the next one) returns at once, having seen nothing.
  virtual void wake() {}
};

class Monitors {
 public:
  virtual ~Monitors() = default;
  virtual Result<std::vector<MonitorInfo>> list() = 0;
  // Main thread. on_change is called on the main thread whenever the display reports that its
  // monitors or its size may have changed; one change may be reported several times. Where
  // changes cannot be watched it is never called.
  virtual void watch(std::function<void()> on_change) { (void)on_change; }
};

class TapSource {
 public:
  virtual ~TapSource() = default;
  // Blocks the calling thread for the rest of the run, calling on_button for every primary-button
  // press (true) and release (false) anywhere on the desktop, in the order they happened. Returns
  // an error at once when the source cannot start.
  virtual Result<> run(std::function<void(bool pressed)> on_button) = 0;
};

class SystemCursor {
 public:
  virtual ~SystemCursor() = default;
  // Hides the pointer for every program; true on success.
  virtual bool hide() = 0;
  // Shows it again; safe to call when nothing is hidden; true on success.
  virtual bool restore() = 0;
};

class ForegroundProgram {
 public:
  virtual ~ForegroundProgram() = default;
  // Full path of the program image that owns the focused window, if it can be found.
  virtual std::optional<std::string> image_path() = 0;
};

// ---------------------------------------------------------------- the whole set
struct Platform {
  MainLoop* loop = nullptr;
  Process* process = nullptr;
  Clock* clock = nullptr;
  Environment* env = nullptr;
  Folders* folders = nullptr;
  Windows* windows = nullptr;
  PageHost* pages = nullptr;
  Tray* tray = nullptr;
  Dialogs* dialogs = nullptr;
  SingleInstance* single_instance = nullptr;
  DeepLinks* deep_links = nullptr;
  Autostart* autostart = nullptr;
  UrlOpener* urls = nullptr;
  GlobalShortcuts* shortcuts = nullptr;
  Updater* updater = nullptr;
  Pointer* pointer = nullptr;
  Monitors* monitors = nullptr;
  TapSource* taps = nullptr;
  SystemCursor* cursor = nullptr;
  ForegroundProgram* foreground = nullptr;
};

}  // namespace tw::platform
