#include "platform/headless/headless.hpp"

#include "platform/shortcut_text.hpp"

#include <algorithm>

namespace tw::platform::headless {

// ---------------------------------------------------------------- loop
void HeadlessLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // Notifying after the lock is released wakes run's wait. When no run is waiting, the work stays
  // queued until run or drain takes it.
  cv_.notify_all();
}

void HeadlessLoop::run_and_wait(std::function<void()> fn) {
  // On the main thread the work runs inline. Posting and then waiting would block the main thread
  // on work that only it can run.
  if (on_main_thread()) {
    fn();
    return;
  }
  // Shared ownership lets the posted work and this waiter both hold the mutex, condition and flag.
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  post([fn = std::move(fn), done, finished] {
    fn();
    // Setting the flag under the waiter's mutex means the waiter cannot test it, find it false and
    // then miss the notify.
    std::lock_guard lock(done->first);
    *finished = true;
    done->second.notify_all();
  });
  std::unique_lock lock(done->first);
  // This blocks until the main thread runs the posted work through run or drain. If neither ever
  // runs, the caller stays blocked.
  done->second.wait(lock, [&] { return *finished; });
}

// Takes one item at a time and calls it without the lock, so work may post more work, which the
// same drain also runs. For example, one item that posts another makes drain return 2.
int HeadlessLoop::drain() {
  int n = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++n;
  }
}

std::size_t HeadlessLoop::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void HeadlessLoop::run(std::function<void()> ready) {
  // Whichever thread runs the loop becomes the main thread for on_main_thread and for
  // run_and_wait's inline path.
  main_ = std::this_thread::get_id();
  if (ready) post(std::move(ready));
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // This is reached only after quit, so work queued before quit still runs first. quit_ is
      // never reset, so a later run returns as soon as the queue is empty.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessLoop::quit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------- process
void HeadlessProcess::spawn_thread(std::function<void()> fn, std::size_t stack_bytes) {
  // In run mode the thread is real and detached, and the stack size is ignored. In record mode the
  // function and size are kept for the test to start or inspect.
  if (threads == ThreadMode::run) {
    std::thread(std::move(fn)).detach();
    return;
  }
  std::lock_guard lock(mu);
  threads_started.emplace_back(std::move(fn), stack_bytes);
}

void HeadlessProcess::spawn_task(std::function<void()> fn) {
  // tasks_inline is true by default, so a task runs inside spawn_task before it returns.
  if (tasks_inline) {
    fn();
    return;
  }
  std::lock_guard lock(mu);
  tasks.push_back(std::move(fn));
}

// Empties the task queue the same way drain empties the loop queue; tasks queued by a running task
// are run too.
int HeadlessProcess::run_tasks() {
  int n = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      if (tasks.empty()) return n;
      fn = std::move(tasks.front());
      tasks.pop_front();
    }
    fn();
    ++n;
  }
}

std::optional<std::string> HeadlessEnvironment::get(const std::string& name) const {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- windows
Result<> HeadlessWindows::create(const WindowSpec& spec) {
  std::lock_guard lock(mu_);
  auto f = failures_.find(spec.label);
  // A scripted failure counts down once per attempt. With times=2, the first call goes from 2 to 1
  // and fails, keeping the entry. The second goes from 1 to 0, fails and erases it. The third
  // creates the window. An entry with times of 0 or less never fails and is never removed.
  if (f != failures_.end() && f->second.second > 0) {
    if (--f->second.second == 0) {
      auto text = f->second.first;
      failures_.erase(f);
      log_.push_back("create-failed " + spec.label);
      return std::unexpected(text);
    }
    log_.push_back("create-failed " + spec.label);
    return std::unexpected(f->second.first);
  }
  // The scripted failure is checked first, so it wins over the duplicate-label error.
  if (windows_.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
  // An overlay starts visible only while compositing is on; wanted remembers the request so
  // set_composited can show it later. Native ids start at 100 and rise by one per successful
  // create.
  Window w{spec, spec.visible && (composited_ || !spec.overlay), spec.visible, false, false, next_id_++};
  windows_[spec.label] = w;
  log_.push_back("create " + spec.label);
  return {};
}

bool HeadlessWindows::exists(const std::string& label) const {
  std::lock_guard lock(mu_);
  return windows_.contains(label);
}

std::vector<std::string> HeadlessWindows::labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& [k, _] : windows_) out.push_back(k);
  return out;
}

// Each generated operation locks, looks up the label, runs its body as a comma expression and
// reports success.
#define TW_WINDOW_OP(name, body)                                                  \
  Result<> HeadlessWindows::name {                                                \
    std::lock_guard lock(mu_);                                                    \
    auto it = windows_.find(label);                                               \
    if (it == windows_.end()) return std::unexpected("no window labelled " + label); \
    Window& w = it->second;                                                       \
    body;                                                                         \
    return {};                                                                    \
  }

Result<> HeadlessWindows::show(const std::string& label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window labelled " + label);
  Window& w = it->second;
  // wanted is set and the show is logged before the compositing check. A refused overlay therefore
  // still appears once set_composited turns compositing on.
  w.wanted = true;
  log_.push_back("show " + label);
  if (w.spec.overlay && !composited_) return std::unexpected("no compositing: the overlay stays hidden");
  w.visible = true;
  return {};
}

// hide also clears wanted, so compositing coming back does not reshow the window.
TW_WINDOW_OP(hide(const std::string& label),
             (w.visible = false, w.wanted = false, w.focused = false, log_.push_back("hide " + label)))
TW_WINDOW_OP(unminimize(const std::string& label), (w.minimized = false, log_.push_back("unminimize " + label)))
TW_WINDOW_OP(focus(const std::string& label), (w.focused = true, log_.push_back("focus " + label)))
TW_WINDOW_OP(set_position(const std::string& label, std::int32_t x, std::int32_t y),
             (w.spec.x = x, w.spec.y = y, log_.push_back("position " + label)))
TW_WINDOW_OP(set_size(const std::string& label, std::int32_t width, std::int32_t height),
             (w.spec.width = width, w.spec.height = height, log_.push_back("size " + label)))
TW_WINDOW_OP(set_click_through(const std::string& label), (w.click_through = true, log_.push_back("click_through " + label)))
#undef TW_WINDOW_OP

Result<> HeadlessWindows::close(const std::string& label) {
  std::lock_guard lock(mu_);
  // Removes the window entirely, so a later create of the same label succeeds. Only a successful
  // close is logged.
  if (windows_.erase(label) == 0) return std::unexpected("no window labelled " + label);
  log_.push_back("close " + label);
  return {};
}

bool HeadlessWindows::is_visible(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

std::uint64_t HeadlessWindows::native_id(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  // Unknown labels give 0, which no window has because ids start at 100.
  return it == windows_.end() ? 0 : it->second.native_id;
}

// Records the id without checking that any window has it; raises appear in raised(), not in log().
void HeadlessWindows::raise_to_top(std::uint64_t id) {
  std::lock_guard lock(mu_);
  raised_.push_back(id);
}

void HeadlessWindows::set_event_handler(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

bool HeadlessWindows::overlays_can_show() const {
  std::lock_guard lock(mu_);
  return composited_;
}

void HeadlessWindows::set_composited(bool composited) {
  {
    std::lock_guard lock(mu_);
    // With no change nothing happens and no event fires.
    if (composited_ == composited) return;
    composited_ = composited;
    for (auto& [label, w] : windows_) {
      // Overlays follow composited && wanted; other windows keep their visibility.
      if (w.spec.overlay) w.visible = composited && w.wanted;
    }
  }
  // Fired after the lock is released, because fire takes mu_ itself and std::mutex is not
  // recursive.
  fire(WindowEventKind::overlays_shown_changed, "");
}

std::optional<HeadlessWindows::Window> HeadlessWindows::get(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessWindows::fail_create(const std::string& label, std::string text, int times) {
  std::lock_guard lock(mu_);
  failures_[label] = {std::move(text), times};
}

// The handler is copied under the lock and called without it, so it may call back into these
// windows. focus_lost clears focused before the handler runs.
bool HeadlessWindows::fire(WindowEventKind kind, const std::string& label) {
  std::function<void(WindowEvent&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
    if (kind == WindowEventKind::focus_lost) {
      if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = false;
    }
  }
  bool prevented = false;
  // Only close_requested carries a pointer to prevented; other kinds get null. A close that no
  // handler prevented removes the window, and an unknown label's close error is dropped.
  WindowEvent ev{kind, label, kind == WindowEventKind::close_requested ? &prevented : nullptr};
  if (handler) handler(ev);
  if (kind == WindowEventKind::close_requested && !prevented) (void)close(label);
  return prevented;
}

std::vector<std::string> HeadlessWindows::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::uint64_t> HeadlessWindows::raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

// ---------------------------------------------------------------- pages
void HeadlessPages::deliver(const std::string& window, const std::string& event, const std::string& payload_json,
                            std::vector<std::uint64_t> listener_ids) {
  std::lock_guard lock(mu_);
  sent_.push_back({window, event, payload_json, std::move(listener_ids)});
}

Result<std::uint64_t> HeadlessPages::listen_checked(const std::string& window, const std::string& event,
                                                    std::optional<std::string> target) {
  // The id is taken before the sink is asked, so a refused listen still uses up an id.
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
  }
  if (sink_) {
    if (auto r = sink_->page_listen(window, id, event, target); !r) return std::unexpected(r.error());
  }
  return id;
}

std::uint64_t HeadlessPages::listen(const std::string& window, const std::string& event,
                                    std::optional<std::string> target) {
  auto id = listen_checked(window, event, std::move(target));
  // A refusal becomes 0; ids start at 1, so 0 never names a listener.
  return id ? *id : 0;
}

Result<> HeadlessPages::emit(const std::string& window, const std::string& event, const std::string& payload_json) {
  if (sink_) return sink_->page_emit(window, event, payload_json);
  return {};
}

namespace {
// The test holds the same shared InvokeResult while the sink owns the reply. answered stays false
// until the sink calls ok or error, which may come after invoke returns.
struct RecordingReply final : PageSink::Reply {
  std::shared_ptr<HeadlessPages::InvokeResult> result;
  void ok(const std::string& json) override { result->answered = true, result->ok = true, result->value = json; }
  void error(const std::string& text) override { result->answered = true, result->ok = false, result->value = text; }
};
}  // namespace

std::shared_ptr<HeadlessPages::InvokeResult> HeadlessPages::invoke(const std::string& window,
                                                                   const std::string& command,
                                                                   const std::string& args_json) {
  auto result = std::make_shared<InvokeResult>();
  auto reply = std::make_unique<RecordingReply>();
  reply->result = result;
  // Without a sink the result is returned unanswered.
  if (sink_) sink_->page_invoke(window, command, args_json, std::move(reply));
  return result;
}

void HeadlessPages::reload(const std::string& window) {
  if (sink_) sink_->page_loaded(window);
}

std::vector<HeadlessPages::Sent> HeadlessPages::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<HeadlessPages::Sent> HeadlessPages::sent(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<Sent> out;
  for (auto& s : sent_)
    if (s.event == event) out.push_back(s);
  return out;
}

std::vector<HeadlessPages::Sent> HeadlessPages::sent_to(const std::string& window, const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<Sent> out;
  for (auto& s : sent_)
    if (s.event == event && s.window == window) out.push_back(s);
  return out;
}

void HeadlessPages::clear() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

// ---------------------------------------------------------------- tray, dialogs
Result<> HeadlessTray::create(const std::string& tray_id, const std::vector<std::uint8_t>& icon_png,
                              const std::string& tip, const MenuModel& m) {
  // A scripted failure leaves all recorded state unchanged. menu_sets counts both create and
  // set_menu.
  if (fail_create) return std::unexpected(*fail_create);
  created = true;
  id = tray_id;
  icon = icon_png;
  tooltip = tip;
  menu = m;
  ++menu_sets;
  return {};
}

Result<> HeadlessTray::set_menu(const MenuModel& m) {
  if (fail_set_menu) return std::unexpected(*fail_set_menu);
  menu = m;
  ++menu_sets;
  return {};
}

void HeadlessTray::click(const std::string& item_id) {
  if (handler_) handler_(item_id);
}

void HeadlessDialogs::error_box(const std::string& title, const std::string& text) {
  {
    std::lock_guard lock(mu);
    error_boxes.emplace_back(title, text);
  }
  // The box is always recorded. Only on the main thread does it act as a modal: it runs the user
  // hook, then drains the loop until nothing is left. Other threads return at once.
  if (!loop_.on_main_thread()) return;
  // A modal box nests the main loop: queued work goes on running until it is dismissed, which
  // here is when nothing is left to do.
  if (while_error_box) while_error_box();
  loop_.drain();
}

void HeadlessDialogs::message(const DialogSpec& spec, std::function<void(bool)> on_answer) {
  std::lock_guard lock(mu);
  messages.push_back({spec, std::move(on_answer)});
}

void HeadlessDialogs::answer(std::size_t index, bool confirmed) {
  std::function<void(bool)> cb;
  {
    std::lock_guard lock(mu);
    // Out-of-range indexes are ignored. The callback is not cleared, so the same message can be
    // answered more than once. It is called without the lock.
    if (index >= messages.size()) return;
    cb = messages[index].on_answer;
  }
  if (cb) cb(confirmed);
}

// ---------------------------------------------------------------- shell services
Result<bool> HeadlessSingleInstance::acquire(const std::string&,
                                             std::function<void(std::vector<std::string>, std::string)> on_second) {
  // When another instance runs, acquire reports false and the second-start handler is not kept.
  if (other_running) return false;
  on_second_ = std::move(on_second);
  return true;
}

void HeadlessSingleInstance::second_start(std::vector<std::string> args, std::string cwd) {
  if (on_second_) on_second_(std::move(args), std::move(cwd));
}

void HeadlessDeepLinks::handle_args(const std::vector<std::string>& args) {
  std::string payload = "[";
  bool any = false;
  for (auto& a : args) {
    // Only arguments that start with the scheme and a colon are kept; an empty scheme keeps none.
    // Quotes and backslashes get a backslash. With scheme tw, the arguments tw:a"b and x give
    // ["tw:a\"b"]. The handler runs only if something matched.
    if (scheme.empty() || !a.starts_with(scheme + ":")) continue;
    std::string quoted;
    for (char c : a) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    payload += std::string(any ? "," : "") + "\"" + quoted + "\"";
    any = true;
  }
  payload += "]";
  if (any) open(payload);
}

void HeadlessDeepLinks::open(const std::string& payload_json) {
  if (handler_) handler_(payload_json);
}

void HeadlessAutostart::configure(const std::string& name, const std::vector<std::string>& args) {
  app_name = name;
  launch_args = args;
}

Result<> HeadlessAutostart::enable() {
  if (fail) return std::unexpected(*fail);
  enabled = true;
  return {};
}

Result<> HeadlessAutostart::disable() {
  if (fail) return std::unexpected(*fail);
  enabled = false;
  return {};
}

Result<bool> HeadlessAutostart::is_enabled() {
  if (fail) return std::unexpected(*fail);
  return enabled;
}

// ---------------------------------------------------------------- shortcuts
Result<ShortcutKey> HeadlessShortcuts::parse(const std::string& text) const { return parse_shortcut_text(text); }

Result<> HeadlessShortcuts::register_shortcut(const std::string& text) {
  auto key = parse_shortcut_text(text);
  if (!key) return std::unexpected(key.error());
  // Keys are compared in canonical text, so different spellings of one combination collide.
  std::string canon = shortcut_key_text(*key);
  std::lock_guard lock(mu_);
  // Logged before the refusal checks, so refused attempts appear in the log too.
  log.push_back("register " + canon);
  if (refuse.contains(canon)) return std::unexpected("shortcut " + text + " is taken by another program");
  if (held_.contains(canon)) return std::unexpected("shortcut " + text + " is already registered");
  held_.insert(canon);
  return {};
}

Result<> HeadlessShortcuts::unregister_shortcut(const std::string& text) {
  auto key = parse_shortcut_text(text);
  if (!key) return std::unexpected(key.error());
  std::string canon = shortcut_key_text(*key);
  std::lock_guard lock(mu_);
  log.push_back("unregister " + canon);
  // A refused release leaves the key held.
  if (refuse_unregister.contains(canon)) return std::unexpected("cannot release " + text);
  if (held_.erase(canon) == 0) return std::unexpected("shortcut " + text + " is not registered");
  return {};
}

bool HeadlessShortcuts::is_registered(const std::string& text) const {
  auto key = parse_shortcut_text(text);
  if (!key) return false;
  std::lock_guard lock(mu_);
  return held_.contains(shortcut_key_text(*key));
}

bool HeadlessShortcuts::press(const std::string& text, ShortcutState state) {
  auto key = parse_shortcut_text(text);
  // Delivered only when the key parses, is registered and a handler is set; the return value tells
  // whether it was delivered.
  if (!key || !is_registered(text) || !handler_) return false;
  handler_(*key, state);
  return true;
}

std::vector<std::string> HeadlessShortcuts::registered_keys() const {
  std::lock_guard lock(mu_);
  return {held_.begin(), held_.end()};
}

// ---------------------------------------------------------------- updater
Result<> HeadlessUpdater::configure(const std::string& e, const std::string& k, const std::string& v) {
  if (fail_configure) return std::unexpected(*fail_configure);
  endpoint = e, key = k, version = v;
  return {};
}

Result<std::optional<UpdateInfo>> HeadlessUpdater::check() {
  ++checks;
  return check_result;
}

std::expected<void, InstallError> HeadlessUpdater::download_and_install(
    const UpdateInfo&, std::function<void(std::uint64_t, std::uint64_t)> progress) {
  // Progress is reported once as 1 of 1, then the hook runs, before the scripted result is
  // returned.
  ++installs;
  if (progress) progress(1, 1);
  if (during_install) during_install();
  return install_result;
}

// ---------------------------------------------------------------- desktop
std::optional<Point> HeadlessPointer::position() {
  std::lock_guard lock(mu);
  return pos;
}

bool HeadlessPointer::primary_down() {
  std::lock_guard lock(mu);
  return down;
}

void HeadlessPointer::set(std::optional<Point> p, bool is_down) {
  std::lock_guard lock(mu);
  pos = p;
  down = is_down;
}

Result<std::vector<MonitorInfo>> HeadlessMonitors::list() {
  std::lock_guard lock(mu);
  return current;
}

void HeadlessMonitors::set(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(mu);
  current = std::move(monitors);
}

void HeadlessMonitors::watch(std::function<void()> handler) {
  std::lock_guard lock(mu);
  on_change = std::move(handler);
}

void HeadlessMonitors::report_change() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu);
    handler = on_change;
  }
  if (handler) handler();
}

Result<> HeadlessTaps::run(std::function<void(bool pressed)> on_button) {
  // On failure the callback is not stored, so later press and release reach nothing.
  if (fail) return std::unexpected(*fail);
  std::lock_guard lock(mu_);
  on_button_ = std::move(on_button);
  return {};  // headless: returns at once; press() and release() deliver later input
}

void HeadlessTaps::press() { report(true); }

void HeadlessTaps::release() { report(false); }

// The callback is copied under the lock and called on the caller's thread without it.
void HeadlessTaps::report(bool pressed) {
  std::function<void(bool)> cb;
  {
    std::lock_guard lock(mu_);
    cb = on_button_;
  }
  if (cb) cb(pressed);
}

bool HeadlessCursor::hide() {
  // Attempts are counted even when hiding fails, and a failure leaves hidden unchanged.
  ++hides;
  if (fail_hide) return false;
  hidden = true;
  return true;
}

bool HeadlessCursor::restore() {
  ++restores;
  hidden = false;
  return true;
}

std::optional<std::string> HeadlessForeground::image_path() {
  std::lock_guard lock(mu);
  return path;
}

Platform HeadlessPlatform::platform() {
  // The updater is null when with_updater is false, as in a build without the self-updater.
  return Platform{&loop,  &process,  &clock,     &env,        &folders,         &windows,    &pages,
                  &tray,  &dialogs,  &single_instance, &deep_links, &autostart, &urls,       &shortcuts,
                  with_updater ? &updater : nullptr, &pointer, &monitors, &taps,      &cursor,     &foreground};
}

}  // namespace tw::platform::headless
