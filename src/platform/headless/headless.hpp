// A scripted implementation of every platform service, for tests (and for running without a
// display). Tests reach each fake through HeadlessPlatform to script inputs and read records.
#pragma once

#include "platform/platform.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tw::platform::headless {

// Thrown by Process::exit and Process::restart so a test can observe the end of the run.
struct ProcessExit {
  int code;
  bool restart = false;
};

class HeadlessLoop final : public MainLoop {
 public:
  HeadlessLoop() : main_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override;
  void run_and_wait(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void run(std::function<void()> ready) override;
  void quit() override;

  // Runs queued work on the calling (main) thread until the queue is empty; returns the count.
  int drain();
  std::size_t pending() const;
  void set_main_thread(std::thread::id id) { main_ = id; }

 private:
  std::thread::id main_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

class HeadlessProcess final : public Process {
 public:
  enum class ThreadMode { record, run };
  std::vector<std::string> args_list;
  std::string cwd_path = "/";
  ThreadMode threads = ThreadMode::record;
  bool tasks_inline = true;

  std::vector<std::string> args() const override { return args_list; }
  std::string cwd() const override { return cwd_path; }
  [[noreturn]] void exit(int code) override { throw ProcessExit{code, false}; }
  [[noreturn]] void restart() override { throw ProcessExit{0, true}; }
  void spawn_thread(std::function<void()> fn, std::size_t stack_bytes) override;
  void spawn_task(std::function<void()> fn) override;

  // Recorded threads (ThreadMode::record) and queued tasks (tasks_inline false).
  std::mutex mu;
  std::vector<std::pair<std::function<void()>, std::size_t>> threads_started;
  std::deque<std::function<void()>> tasks;
  int run_tasks();
};

class HeadlessClock final : public Clock {
 public:
  std::atomic<std::int64_t> unix_now{1'700'000'000};
  std::atomic<std::int64_t> steady_now{0};
  std::atomic<std::int64_t> slept_ms{0};
  std::int64_t unix_seconds() const override { return unix_now; }
  std::int64_t steady_ms() const override { return steady_now; }
  void sleep_ms(std::int64_t ms) override { steady_now += ms, slept_ms += ms; }
};

class HeadlessEnvironment final : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const std::string& name) const override;
};

class HeadlessFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> local;
  std::optional<std::filesystem::path> cache;
  std::filesystem::path temp_dir = std::filesystem::temp_directory_path();
  std::optional<std::filesystem::path> config_base() const override { return config; }
  std::optional<std::filesystem::path> local_data_base() const override { return local; }
  std::optional<std::filesystem::path> cache_base() const override { return cache; }
  std::filesystem::path temp() const override { return temp_dir; }
};

class HeadlessWindows final : public Windows {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = false;
    bool wanted = false;  // shown by request (an overlay waits for compositing)
    bool focused = false;
    bool minimized = false;
    std::uint64_t native_id = 0;
    bool click_through = false;
  };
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
  void set_default_icon(const WindowIcon& icon) override { default_icon = icon; }
  void set_event_handler(std::function<void(WindowEvent&)> handler) override;
  bool overlays_can_show() const override;
  bool display_open() const override { return display; }

  WindowIcon default_icon;
  bool display = true;  // false: as if no display could be opened
  // Scripting.
  // Compositing starts or stops: overlays hide or come back, and the handler hears of it.
  void set_composited(bool composited);
  std::optional<Window> get(const std::string& label) const;
  // The next create() of this label fails with text (times: how many attempts fail).
  void fail_create(const std::string& label, std::string text, int times = 1);
  // Delivers a window event as the desktop would; returns whether a close was prevented.
  bool fire(WindowEventKind kind, const std::string& label);
  std::vector<std::string> log() const;  // "create overlay", "show settings", ...
  std::vector<std::uint64_t> raised() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Window> windows_;
  std::map<std::string, std::pair<std::string, int>> failures_;
  std::vector<std::string> log_;
  std::vector<std::uint64_t> raised_;
  std::uint64_t next_id_ = 100;
  bool composited_ = true;
  std::function<void(WindowEvent&)> handler_;
};

class HeadlessPages final : public PageHost {
 public:
  struct Sent {
    std::string window, event, payload;
    std::vector<std::uint64_t> ids;
  };
  struct InvokeResult {
    bool answered = false;
    bool ok = false;
    std::string value;  // JSON text or error text
  };

  void set_sink(PageSink* sink) override { sink_ = sink; }
  void deliver(const std::string& window, const std::string& event, const std::string& payload_json,
               std::vector<std::uint64_t> listener_ids) override;

  // Page side, as the bridge would do it. Call on the main (test) thread. listen gives the
  // new listener's id, listen_checked also the refusal the page's promise would reject with.
  std::uint64_t listen(const std::string& window, const std::string& event,
                       std::optional<std::string> target = std::nullopt);
  Result<std::uint64_t> listen_checked(const std::string& window, const std::string& event,
                                       std::optional<std::string> target = std::nullopt);
  Result<> emit(const std::string& window, const std::string& event, const std::string& payload_json);
  std::shared_ptr<InvokeResult> invoke(const std::string& window, const std::string& command,
                                       const std::string& args_json);
  void reload(const std::string& window);

  std::vector<Sent> sent() const;
  // Deliveries of one event name (to any window), in order.
  std::vector<Sent> sent(const std::string& event) const;
  std::vector<Sent> sent_to(const std::string& window, const std::string& event) const;
  void clear();

 private:
  PageSink* sink_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
  std::uint64_t next_id_ = 1;
};

class HeadlessTray final : public Tray {
 public:
  std::optional<std::string> fail_create;  // error text for create()
  std::optional<std::string> fail_set_menu;
  bool created = false;
  std::string id, tooltip;
  std::vector<std::uint8_t> icon;
  MenuModel menu;
  int menu_sets = 0;

  Result<> create(const std::string& id, const std::vector<std::uint8_t>& icon_png, const std::string& tooltip,
                  const MenuModel& menu) override;
  Result<> set_menu(const MenuModel& menu) override;
  void set_menu_handler(std::function<void(const std::string& id)> handler) override { handler_ = std::move(handler); }
  void set_presence_handler(std::function<void(bool shown)> handler) override { presence_ = std::move(handler); }
  void click(const std::string& item_id);
  // As a notification area coming or going would report it.
  void report_presence(bool shown) {
    if (presence_) presence_(shown);
  }

 private:
  std::function<void(const std::string&)> handler_;
  std::function<void(bool)> presence_;
};

class HeadlessDialogs final : public Dialogs {
 public:
  struct Shown {
    DialogSpec spec;
    std::function<void(bool)> on_answer;
  };
  explicit HeadlessDialogs(HeadlessLoop& loop) : loop_(loop) {}
  // Runs on the main thread while an error box shows, before its nested loop: what the user
  // does meanwhile (work it posts runs inside the box, as under a real modal dialog).
  std::function<void()> while_error_box;
  std::vector<std::pair<std::string, std::string>> error_boxes;
  std::vector<Shown> messages;
  void error_box(const std::string& title, const std::string& text) override;
  void message(const DialogSpec& spec, std::function<void(bool)> on_answer) override;
  // Answers message number index.
  void answer(std::size_t index, bool confirmed);
  std::mutex mu;

 private:
  HeadlessLoop& loop_;
};

class HeadlessSingleInstance final : public SingleInstance {
 public:
  bool other_running = false;
  std::vector<std::string> handed_args;
  Result<bool> acquire(const std::string& identifier,
                       std::function<void(std::vector<std::string>, std::string)> on_second) override;
  void release() override { released = true; }
  // A later start of the program with these arguments.
  void second_start(std::vector<std::string> args, std::string cwd);
  bool released = false;

 private:
  std::function<void(std::vector<std::string>, std::string)> on_second_;
};

class HeadlessDeepLinks final : public DeepLinks {
 public:
  std::string scheme;
  std::vector<std::string> start;
  void set_scheme(const std::string& s) override { scheme = s; }
  std::vector<std::string> start_urls() const override { return start; }
  void set_handler(std::function<void(const std::string&)> handler) override { handler_ = std::move(handler); }
  void handle_args(const std::vector<std::string>& args) override;
  // Links opened later (payload: JSON array text).
  void open(const std::string& payload_json);

 private:
  std::function<void(const std::string&)> handler_;
};

class HeadlessAutostart final : public Autostart {
 public:
  bool enabled = false;
  std::optional<std::string> fail;  // error text for every call
  std::string app_name;
  std::vector<std::string> launch_args;
  void configure(const std::string& name, const std::vector<std::string>& args) override;
  Result<> enable() override;
  Result<> disable() override;
  Result<bool> is_enabled() override;
};

class HeadlessUrls final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> fail;  // error text reported for every address
  void open(const std::string& url, std::function<void(const std::string&)> on_failure) override {
    opened.push_back(url);
    if (fail && on_failure) on_failure(*fail);
  }
};

class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  // Texts whose registration the desktop refuses (taken by another program), by parsed key.
  std::set<std::string> refuse;  // canonical texts, e.g. "Ctrl+Alt+KeyX"
  std::set<std::string> refuse_unregister;
  Result<ShortcutKey> parse(const std::string& text) const override;
  Result<> register_shortcut(const std::string& text) override;
  Result<> unregister_shortcut(const std::string& text) override;
  bool is_registered(const std::string& text) const override;
  void set_handler(std::function<void(const ShortcutKey&, ShortcutState)> handler) override { handler_ = std::move(handler); }

  // The user presses (and releases) a combination; delivered only if it is registered.
  bool press(const std::string& text, ShortcutState state = ShortcutState::pressed);
  std::vector<std::string> registered_keys() const;  // canonical texts
  std::vector<std::string> log;                       // "register Ctrl+Alt+KeyX", "unregister ..."

 private:
  mutable std::mutex mu_;
  std::set<std::string> held_;
  std::function<void(const ShortcutKey&, ShortcutState)> handler_;
};

class HeadlessUpdater final : public Updater {
 public:
  std::optional<std::string> fail_configure;
  Result<std::optional<UpdateInfo>> check_result = std::optional<UpdateInfo>{};
  std::expected<void, InstallError> install_result = {};
  int checks = 0, installs = 0;
  std::string endpoint, key, version;
  std::filesystem::path target = "/nonexistent/tumblewisp";
  Result<> configure(const std::string& e, const std::string& k, const std::string& v) override;
  Result<std::optional<UpdateInfo>> check() override;
  std::expected<void, InstallError> download_and_install(
      const UpdateInfo& update, std::function<void(std::uint64_t, std::uint64_t)> progress) override;
  std::filesystem::path install_target() const override { return target; }
  // Called inside download_and_install, e.g. to observe the cursor state during installation.
  std::function<void()> during_install;
};

class HeadlessPointer final : public Pointer {
 public:
  std::mutex mu;
  std::optional<Point> pos = Point{0, 0};
  bool down = false;
  std::optional<Point> position() override;
  bool primary_down() override;
  void set(std::optional<Point> p, bool is_down);
};

class HeadlessMonitors final : public Monitors {
 public:
  std::mutex mu;
  Result<std::vector<MonitorInfo>> current = std::vector<MonitorInfo>{{"M0", 0, 0, 1920, 1080, 1.0, true}};
  std::function<void()> on_change;
  Result<std::vector<MonitorInfo>> list() override;
  void set(std::vector<MonitorInfo> monitors);
  void watch(std::function<void()> handler) override;
  // The display reports a change: the watcher is called on the calling thread.
  void report_change();
};

class HeadlessTaps final : public TapSource {
 public:
  std::optional<std::string> fail;
  Result<> run(std::function<void(bool pressed)> on_button) override;
  void press();    // a primary press reported by the source
  void release();  // and its release

 private:
  void report(bool pressed);
  std::mutex mu_;
  std::function<void(bool)> on_button_;
};

class HeadlessCursor final : public SystemCursor {
 public:
  std::atomic<bool> hidden{false};
  std::atomic<bool> fail_hide{false};
  std::atomic<int> hides{0}, restores{0};
  bool hide() override;
  bool restore() override;
};

class HeadlessForeground final : public ForegroundProgram {
 public:
  std::mutex mu;
  std::optional<std::string> path;
  std::optional<std::string> image_path() override;
};

// Owns one of each fake; platform() hands out the aggregate of pointers.
struct HeadlessPlatform {
  HeadlessLoop loop;
  HeadlessProcess process;
  HeadlessClock clock;
  HeadlessEnvironment env;
  HeadlessFolders folders;
  HeadlessWindows windows;
  HeadlessPages pages;
  HeadlessTray tray;
  HeadlessDialogs dialogs{loop};
  HeadlessSingleInstance single_instance;
  HeadlessDeepLinks deep_links;
  HeadlessAutostart autostart;
  HeadlessUrls urls;
  HeadlessShortcuts shortcuts;
  HeadlessUpdater updater;
  bool with_updater = true;  // false: a build without the self-updater
  HeadlessPointer pointer;
  HeadlessMonitors monitors;
  HeadlessTaps taps;
  HeadlessCursor cursor;
  HeadlessForeground foreground;

  Platform platform();
};

}  // namespace tw::platform::headless
