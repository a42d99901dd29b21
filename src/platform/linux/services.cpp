// Main loop, process, time, folders, single instance, deep links, login entry, links, dialogs.
#include "platform/linux/internal.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>

extern char** environ;

namespace tw::platform::linux_impl {

// ---------------------------------------------------------------- main loop

namespace {
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

LinuxMainLoop::LinuxMainLoop() : main_id_(std::this_thread::get_id()) {
  loop_ = g_main_loop_new(nullptr, FALSE);
}

void LinuxMainLoop::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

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
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  exe_ = ec ? (argv_.empty() ? std::string() : argv_[0]) : exe.string();
}

std::vector<std::string> LinuxProcess::args() const {
  if (argv_.empty()) return {};
  return {argv_.begin() + 1, argv_.end()};
}

std::string LinuxProcess::cwd() const {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

void LinuxProcess::exit(int code) {
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  _exit(code);
}

void LinuxProcess::restart() {
  if (before_restart_) before_restart_();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe_.c_str()));
  for (std::size_t i = 1; i < argv_.size(); ++i) argv.push_back(const_cast<char*>(argv_[i].c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  }
  exit(0);
}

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

void LinuxProcess::spawn_task(std::function<void()> fn) { spawn_thread(std::move(fn), 2u << 20); }

// ---------------------------------------------------------------- clock, environment, folders

std::int64_t LinuxClock::unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t LinuxClock::steady_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LinuxClock::sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::optional<std::string> LinuxEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {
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

// ---------------------------------------------------------------- single instance

LinuxSingleInstance::LinuxSingleInstance(MainLoop& loop, std::vector<std::string> argv, std::string cwd)
    : loop_(loop), argv_(std::move(argv)), cwd_(std::move(cwd)) {}

Result<std::filesystem::path> LinuxSingleInstance::runtime_dir(const std::string& name) {
  unsigned uid = getuid();
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/' && is_private_dir(rt, uid)) {
    return std::filesystem::path(rt);
  }
  const std::string own = name + "-" + std::to_string(uid);
  if (auto dir = base::private_folder("/tmp", own)) return *dir;
  // Someone else holds every fixed name: a fresh folder still lets this run start, though a
  // second start cannot find it.
  std::string tmpl = "/tmp/" + own + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return std::unexpected("cannot create " + tmpl + ": " + std::strerror(errno));
  return std::filesystem::path(tmpl);
}

namespace {

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// What became of one handover: the running instance answered it, dropped the connection
// unanswered (so it did not take the message), or it failed otherwise (no answer in time).
enum class Handover { answered, dropped, failed };

Handover hand_over(int fd, const std::string& msg) {
  std::uint32_t len = static_cast<std::uint32_t>(msg.size());
  if (!write_all(fd, &len, sizeof len) || !write_all(fd, msg.data(), msg.size())) {
    return errno == EPIPE || errno == ECONNRESET ? Handover::dropped : Handover::failed;
  }
  char ack = 0;
  while (true) {
    ssize_t r = ::recv(fd, &ack, 1, 0);
    if (r == 1) return Handover::answered;
    if (r < 0 && errno == EINTR) continue;
    return r == 0 || errno == ECONNRESET ? Handover::dropped : Handover::failed;
  }
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

}  // namespace

Result<bool> LinuxSingleInstance::acquire(const std::string& identifier,
                                          std::function<void(std::vector<std::string>, std::string)> on_second) {
  auto dir = runtime_dir("tumblewisp");
  if (!dir) return std::unexpected(dir.error());
  std::filesystem::path path = *dir / (identifier + ".sock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path.string());
  std::strcpy(addr.sun_path, path.c_str());

  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string msg = encode_handover(argv_, cwd_);
      if (msg.size() > kMaxHandoverBytes) {
        // The start itself still reaches the running instance, without its links.
        msg = encode_handover({argv_.empty() ? std::string() : argv_.front()}, cwd_);
        if (msg.size() > kMaxHandoverBytes) msg = encode_handover({}, {});
        note_ = "[warn] 本次启动的参数超过 64 KiB,已不带参数转交给运行中的实例";
      }
      // Someone listens: hand over only to a process of our own user. One that drops the start
      // unanswered has not taken it (a crowd of other clients may have pushed it out before it
      // was read): a new connection tries again.
      Handover got = Handover::dropped;
      for (int tries = 0; got == Handover::dropped && tries < 5; ++tries) {
        if (tries > 0) {
          fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (fd < 0) break;
          if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
          }
        }
        set_timeouts(fd, 5);
        got = peer_is_us(fd) ? hand_over(fd, msg) : Handover::failed;
        ::close(fd);
      }
      if (got != Handover::answered) return std::unexpected("the running instance did not take this start's arguments");
      return false;
    }
    int err = errno;
    if (err != ECONNREFUSED && err != ENOENT) {
      ::close(fd);
      return std::unexpected("connect " + path.string() + ": " + std::strerror(err));
    }
    if (err == ECONNREFUSED) {
      // A socket left by an instance that ended without cleaning up.
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    }
    // Room for many waiting connections: a start waits in the queue rather than in connect.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, SOMAXCONN) == 0) {
      std::lock_guard lock(mu_);
      fd_ = fd;
      path_ = path;
      on_second_ = std::move(on_second);
      std::thread([this, fd] { serve(fd); }).detach();
      return true;
    }
    err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return std::unexpected("bind " + path.string() + ": " + std::strerror(err));
    // Another start bound it in between: try to reach it.
  }
  return std::unexpected("cannot reach or become the running instance at " + path.string());
}

namespace {

// One second start being read: four bytes of length, then the message, all before one deadline.
struct HandoverClient {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::array<char, 4> head{};
  std::size_t head_got = 0;
  std::string msg;
  std::size_t msg_got = 0;
};

constexpr auto kHandoverDeadline = std::chrono::seconds(2);
// More at once than any burst of real starts; beyond it a client that has sent nothing gives way.
constexpr std::size_t kMaxHandoverClients = 32;

enum class Progress { more, complete, failed };

// Reads what has arrived without waiting.
Progress read_available(HandoverClient& c) {
  while (true) {
    char* into;
    std::size_t want;
    if (c.head_got < c.head.size()) {
      into = c.head.data() + c.head_got;
      want = c.head.size() - c.head_got;
    } else {
      if (c.msg_got == c.msg.size()) return Progress::complete;
      into = c.msg.data() + c.msg_got;
      want = c.msg.size() - c.msg_got;
    }
    ssize_t r = ::recv(c.fd, into, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::more;
    if (r <= 0) return Progress::failed;
    auto n = static_cast<std::size_t>(r);
    if (c.head_got < c.head.size()) {
      c.head_got += n;
      if (c.head_got == c.head.size()) {
        std::uint32_t len = 0;
        std::memcpy(&len, c.head.data(), sizeof len);
        if (len > kMaxHandoverBytes) return Progress::failed;
        c.msg.resize(len);
      }
    } else {
      c.msg_got += n;
    }
  }
}

}  // namespace

void LinuxSingleInstance::serve(int listen_fd) {
  // Every client is read as its bytes arrive, each against its own deadline: one that sends
  // slowly or not at all never holds up another start. A start writes its whole message as soon
  // as it is connected, so it is read the moment it is accepted. When every place is taken, the
  // oldest client that still has sent nothing gives way; one that is sending keeps its place
  // until its deadline, and new clients wait to be accepted meanwhile.
  using Clock = std::chrono::steady_clock;
  ::fcntl(listen_fd, F_SETFL, ::fcntl(listen_fd, F_GETFL) | O_NONBLOCK);  // accept only what waits
  std::vector<HandoverClient> clients;  // oldest first
  auto drop = [&](std::size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // Reads what client i has sent; answers and drops it once its message is whole (or broken).
  auto settle = [&](std::size_t i) {
    auto& c = clients[i];
    Progress got = read_available(c);
    if (got == Progress::more) return false;
    std::optional<std::pair<std::vector<std::string>, std::string>> handover;
    if (got == Progress::complete) handover = decode_handover(c.msg);
    if (handover) {
      char ack = 1;
      (void)::send(c.fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::function<void(std::vector<std::string>, std::string)> cb;
      {
        std::lock_guard lock(mu_);
        cb = on_second_;
      }
      if (cb) loop_.post([cb, h = std::move(*handover)]() mutable { cb(std::move(h.first), std::move(h.second)); });
    }
    drop(i);
    return true;
  };
  auto silent = [](const HandoverClient& c) { return c.head_got == 0; };
  // A place for one more client: read each in turn first, so that one whose bytes have just
  // come is not taken for silent.
  auto make_room = [&] {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (settle(i)) return true;
      if (silent(clients[i])) {
        drop(i);
        return true;
      }
    }
    return false;
  };
  bool open = true;
  while (open) {
    bool room = clients.size() < kMaxHandoverClients || std::any_of(clients.begin(), clients.end(), silent);
    std::vector<pollfd> fds;
    fds.push_back({room ? listen_fd : -1, POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int timeout_ms = -1;
    if (!clients.empty()) {
      auto first = std::min_element(clients.begin(), clients.end(),
                                    [](const auto& a, const auto& b) { return a.deadline < b.deadline; })->deadline;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) break;

    // Clients first: their places in fds match clients until one is dropped.
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (ready > 0 && fds[i + 1].revents != 0) settle(i);
    }
    auto now = Clock::now();
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (clients[i].deadline <= now) drop(i);
    }

    if (ready > 0 && fds[0].revents != 0) {
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // released
      while (open) {
        if (clients.size() >= kMaxHandoverClients && !make_room()) break;  // all sending: they wait
        int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          open = errno != EINVAL;  // EINVAL: released
          break;  // nothing more waiting (or no descriptor left: the next round tries again)
        }
        if (!peer_is_us(c)) {
          ::close(c);
          continue;
        }
        clients.push_back({c, Clock::now() + kHandoverDeadline});
        settle(clients.size() - 1);
      }
    }
  }
  for (auto& c : clients) ::close(c.fd);
  ::close(listen_fd);
}

void LinuxSingleInstance::release() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  // The serving thread sees the socket shut, ends and closes it.
  ::shutdown(fd_, SHUT_RDWR);
  fd_ = -1;
}

// ---------------------------------------------------------------- deep links

void LinuxDeepLinks::set_scheme(const std::string& scheme) {
  std::lock_guard lock(mu_);
  scheme_ = scheme;
}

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
    loop_.post([handler, payload] { handler(payload); });
  }
}

// ---------------------------------------------------------------- launch at login

void LinuxAutostart::configure(const std::string& app_name, const std::vector<std::string>& launch_args) {
  app_name_ = app_name;
  args_ = launch_args;
}

std::optional<std::filesystem::path> LinuxAutostart::entry_path() const {
  auto base = config_base_from(getenv_lookup);
  if (!base) return std::nullopt;
  std::string file;
  for (char c : app_name_) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *base / "autostart" / (file + ".desktop");
}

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
  std::filesystem::remove(*path, ec);
  if (ec) return std::unexpected(path->string() + ": " + ec.message());
  return {};
}

Result<bool> LinuxAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)");
  std::error_code ec;
  bool exists = std::filesystem::is_regular_file(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(path->string() + ": " + ec.message());
  return exists;
}

// ---------------------------------------------------------------- links

void LinuxUrlOpener::open(const std::string& url, std::function<void(const std::string&)> on_failure) {
  loop_.post([url, on_failure = std::move(on_failure)] {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string text = err && err->message ? err->message : "unknown error";
      if (err) g_error_free(err);
      if (on_failure) on_failure(text);
    }
  });
}

// ---------------------------------------------------------------- dialogs

void LinuxDialogs::error_box(const std::string& title, const std::string& text) {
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
    auto* cb = new std::function<void(bool)>(on_answer);
    g_signal_connect_data(
        d, "response",
        G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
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
