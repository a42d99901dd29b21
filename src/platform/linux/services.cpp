// Main loop, process, time, folders, deep links, login entry, links, dialogs (the single instance
// is in single_instance.cpp).
#include "platform/linux/internal.hpp"
#include "platform/linux/launch_env.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>

// Read by restart to build the new process's environment.
extern char** environ;

namespace tw::platform::linux_impl {

// ---------------------------------------------------------------- main loop

namespace {
// Runs a function handed over by post once: returning G_SOURCE_REMOVE ends the idle source, and
// GLib then calls free_posted as its destroy notify, so the heap copy is deleted after the single
// run.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

// main_id_ starts as the constructing thread; run rebinds it to whichever thread actually
// dispatches the loop. The loop uses the default context, the same one g_idle_add_full attaches
// posted work to.
LinuxMainLoop::LinuxMainLoop() : main_id_(std::this_thread::get_id()) {
  loop_ = g_main_loop_new(nullptr, FALSE);
}

// Callable from any thread. The function is moved to the heap because the idle source outlives
// this call.
void LinuxMainLoop::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

// On the main thread fn runs inline: posting and then blocking would deadlock, since this thread
// is the one that must dispatch the post. Elsewhere the caller blocks until the main thread has
// run fn, which is also why capturing fn and done by reference is sound.
void LinuxMainLoop::run_and_wait(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  post([&] {
    fn();
    done.set_value();
  });
  fut.wait();
}

bool LinuxMainLoop::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

// Rebinding main_id_ first makes on_main_thread true for the posted ready and everything
// dispatched after it.
void LinuxMainLoop::run(std::function<void()> ready) {
  main_id_ = std::this_thread::get_id();
  if (ready) post(std::move(ready));
  g_main_loop_run(static_cast<GMainLoop*>(loop_));
}

void LinuxMainLoop::quit() { g_main_loop_quit(static_cast<GMainLoop*>(loop_)); }

// ---------------------------------------------------------------- process

LinuxProcess::LinuxProcess(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
  // Kept from the start: after an update replaced the file, /proc/self/exe names a deleted one.
  std::error_code ec;
  // Resolved once, at start, so restart still finds the program after the file has been replaced.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to argv[0] when the link cannot be read, and to an empty path when there are no
  // arguments at all.
  exe_ = ec ? (argv_.empty() ? std::string() : argv_[0]) : exe.string();
}

// Drops argv[0]: only the user's arguments.
std::vector<std::string> LinuxProcess::args() const {
  if (argv_.empty()) return {};
  return {argv_.begin() + 1, argv_.end()};
}

std::string LinuxProcess::cwd() const {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// The exchange makes at_end_ run at most once, even when exit and restart both come here or two
// threads race.
void LinuxProcess::run_at_end() {
  if (!ended_.exchange(true) && at_end_) at_end_();
}

// _exit skips atexit handlers, static destructors and stream flushing, so the C and C++ streams
// are flushed by hand first.
void LinuxProcess::exit(int code) {
  run_at_end();
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  _exit(code);
}

void LinuxProcess::restart() {
  // Before the new process starts: it makes its own socket and icon folder.
  run_at_end();
  // The pointers point into exe_ and argv_, which stay alive in this object for the whole spawn.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe_.c_str()));
  for (std::size_t i = 1; i < argv_.size(); ++i) argv.push_back(const_cast<char*>(argv_[i].c_str()));
  argv.push_back(nullptr);
  // The new process sets its tunings itself: handed down, they would count as the user's and
  // reach what it starts for the user.
  auto env = environment_without(environ, own_tunings());
  // envp points into env's strings, so env must stay in scope until posix_spawn has returned.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  }
  // Exits even when the spawn failed: a restart always ends this process.
  exit(0);
}

// Detached, so nothing joins it. The heap copy of fn belongs to the new thread, which frees it
// when fn returns; if pthread_create fails no thread took it, so it is deleted here. A stack_bytes
// of 0 keeps the default stack size.
void LinuxProcess::spawn_thread(std::function<void()> fn, std::size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes > 0) pthread_attr_setstacksize(&attr, stack_bytes);
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_t tid;
  int rc = pthread_create(
      &tid, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete heap;
}

// 2u << 20 is 2 × 1,048,576 = 2,097,152 bytes, a 2 MiB stack.
void LinuxProcess::spawn_task(std::function<void()> fn) { spawn_thread(std::move(fn), 2u << 20); }

// ---------------------------------------------------------------- clock, environment, folders

std::int64_t LinuxClock::unix_seconds() const {
  // Wall-clock seconds, which jump when the system clock is set; steady_ms never goes back but has
  // an arbitrary epoch, so only its differences mean anything.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t LinuxClock::steady_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LinuxClock::sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// nullopt means unset, which is distinct from a variable set to an empty string.
std::optional<std::string> LinuxEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {
// The lookup handed to the *_from folder helpers so that they read the real process environment.
std::optional<std::string> getenv_lookup(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> LinuxFolders::config_base() const { return config_base_from(getenv_lookup); }
std::optional<std::filesystem::path> LinuxFolders::local_data_base() const {
  return local_data_base_from(getenv_lookup);
}
std::optional<std::filesystem::path> LinuxFolders::cache_base() const { return cache_base_from(getenv_lookup); }
std::filesystem::path LinuxFolders::temp() const { return temp_from(getenv_lookup); }

// ---------------------------------------------------------------- deep links

void LinuxDeepLinks::set_scheme(const std::string& scheme) {
  std::lock_guard lock(mu_);
  scheme_ = scheme;
}

// Filters under the lock by the current scheme, so set_scheme must come first or nothing matches.
std::vector<std::string> LinuxDeepLinks::start_urls() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> urls;
  for (const auto& a : args_) {
    if (is_scheme_url(a, scheme_)) urls.push_back(a);
  }
  return urls;
}

void LinuxDeepLinks::set_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Only an argument list of exactly two, the program and one link of the scheme, counts. The
// handler is copied and the payload built under the lock, and the handler is then called without
// holding mu_, so it may itself call set_handler or set_scheme.
void LinuxDeepLinks::handle_args(const std::vector<std::string>& args) {
  std::function<void(const std::string&)> handler;
  std::string payload;
  {
    std::lock_guard lock(mu_);
    // Only "program link" counts as a newly opened link.
    if (args.size() != 2 || !is_scheme_url(args[1], scheme_) || !handler_) return;
    handler = handler_;
    payload = nlohmann::json::array({args[1]}).dump();
  }
  if (loop_.on_main_thread()) {
    handler(payload);
  } else {
    // Copies, not references, because the call returns before the posted handler runs.
    loop_.post([handler, payload] { handler(payload); });
  }
}

// ---------------------------------------------------------------- launch at login

void LinuxAutostart::configure(const std::string& app_name, const std::vector<std::string>& launch_args) {
  app_name_ = app_name;
  args_ = launch_args;
}

// Names the entry after the lowercased app name: "MyApp" gives <config>/autostart/myapp.desktop.
// The unsigned char cast keeps tolower defined for bytes above 127.
std::optional<std::filesystem::path> LinuxAutostart::entry_path() const {
  auto base = config_base_from(getenv_lookup);
  if (!base) return std::nullopt;
  std::string file;
  for (char c : app_name_) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *base / "autostart" / (file + ".desktop");
}

// The entry is written to a .tmp sibling and renamed over the real path, so the entry is replaced
// whole and is never seen half-written.
Result<> LinuxAutostart::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(path->parent_path().string() + ": " + ec.message());
  std::vector<std::string> argv{exe_};
  argv.insert(argv.end(), args_.begin(), args_.end());
  auto tmp = path->string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(app_name_, argv);
    out.close();
    // Checked after close, so errors that surface only when the buffer is flushed are caught too.
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return std::unexpected("cannot write " + tmp);
    }
  }
  std::filesystem::rename(tmp, *path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(path->string() + ": " + ec.message());
  }
  return {};
}

Result<> LinuxAutostart::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::error_code ec;
  // Removing an entry that does not exist is not an error, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(path->string() + ": " + ec.message());
  return {};
}

Result<bool> LinuxAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::error_code ec;
  bool exists = std::filesystem::is_regular_file(*path, ec);
  // A missing entry reads as not enabled; any other failure to look is returned as an error.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(path->string() + ": " + ec.message());
  return exists;
}

// ---------------------------------------------------------------- links

void LinuxUrlOpener::open(const std::string& url, std::function<void(const std::string&)> on_failure) {
  // The launch and on_failure both run on the main thread, after open has returned.
  loop_.post([url, on_failure = std::move(on_failure)] {
    // The browser gets the environment the program was started with.
    GAppLaunchContext* context = g_app_launch_context_new();
    // The own tunings are removed from the launched program's environment, as restart removes them
    // from its own.
    for (const auto& name : own_tunings()) g_app_launch_context_unsetenv(context, name.c_str());
    GError* err = nullptr;
    bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &err);
    g_object_unref(context);
    if (!launched) {
      std::string text = err && err->message ? err->message : "unknown error";
      if (err) g_error_free(err);
      if (on_failure) on_failure(text);
    }
  });
}

// ---------------------------------------------------------------- dialogs

void LinuxDialogs::error_box(const std::string& title, const std::string& text) {
  // Without a display the text goes to stderr. With one, the caller is blocked until the dialog is
  // dismissed: run_and_wait waits, and gtk_dialog_run spins a nested loop. That wait is also what
  // keeps the by-reference capture sound.
  if (!have_display_) {
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    return;
  }
  loop_.run_and_wait([&] {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
  });
}

// Asynchronous. Without a display on_answer gets false through a post, so it never runs inside
// this call.
void LinuxDialogs::message(const DialogSpec& spec, std::function<void(bool)> on_answer) {
  if (!have_display_) {
    std::fprintf(stderr, "%s\n%s\n", spec.title.c_str(), spec.message.c_str());
    if (on_answer) loop_.post([on_answer] { on_answer(false); });
    return;
  }
  loop_.post([spec, on_answer] {
    GtkMessageType type = spec.kind == DialogKind::error     ? GTK_MESSAGE_ERROR
                          : spec.kind == DialogKind::warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
    // Either label asks for two buttons, and a missing label falls back to _Cancel or _OK. Closing
    // the window gives a response other than OK, which reads as false.
    bool two = !spec.ok_label.empty() || !spec.cancel_label.empty();
    GtkWidget* d = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, two ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK,
                                          "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), spec.title.c_str());
    if (two) {
      gtk_dialog_add_button(GTK_DIALOG(d), spec.cancel_label.empty() ? "_Cancel" : spec.cancel_label.c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), spec.ok_label.empty() ? "_OK" : spec.ok_label.c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    }
    // The copy belongs to the signal connection, and the destroy notify frees it when the
    // connection goes away with the dialog.
    auto* cb = new std::function<void(bool)>(on_answer);
    g_signal_connect_data(
        d, "response",
        G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
          // Copied before gtk_widget_destroy, which drops the connection and deletes the function
          // that data points to.
          auto f = *static_cast<std::function<void(bool)>*>(data);
          bool confirmed = response == GTK_RESPONSE_OK;
          gtk_widget_destroy(GTK_WIDGET(dialog));
          if (f) f(confirmed);
        }),
        cb, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(d));
  });
}

}  // namespace tw::platform::linux_impl
