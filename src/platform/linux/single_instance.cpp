// The single instance: the first start listens on a socket in a private runtime folder, a second
// start hands its arguments over to it and ends. Owner: the platform. Threads: acquire and release
// on the calling thread; the listening side reads second starts on a thread of its own and posts
// each to the main loop.
#include "platform/linux/internal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tw::platform::linux_impl {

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
  if (!mkdtemp(tmpl.data())) return std::unexpected("无法创建文件夹 " + tmpl + "：" + std::strerror(errno));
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
  if (path.string().size() >= sizeof addr.sun_path) return std::unexpected("套接字路径过长：" + path.string());
  std::strcpy(addr.sun_path, path.c_str());

  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("无法创建套接字：") + std::strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string msg = encode_handover(argv_, cwd_);
      if (msg.size() > kMaxHandoverBytes) {
        // The start itself still reaches the running instance, without its links.
        msg = encode_handover({argv_.empty() ? std::string() : argv_.front()}, cwd_);
        if (msg.size() > kMaxHandoverBytes) msg = encode_handover({}, {});
        note_ = "[warn] 本次启动的参数超过 64 KiB，已不带参数转交给运行中的实例";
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
      if (got != Handover::answered) return std::unexpected("运行中的实例没有接收本次启动的参数");
      return false;
    }
    int err = errno;
    if (err != ECONNREFUSED && err != ENOENT) {
      ::close(fd);
      return std::unexpected("无法连接 " + path.string() + "：" + std::strerror(err));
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
    if (err != EADDRINUSE) return std::unexpected("无法监听 " + path.string() + "：" + std::strerror(err));
    // Another start bound it in between: try to reach it.
  }
  return std::unexpected("既无法连接运行中的实例，也无法成为运行中的实例：" + path.string());
}

namespace {

// One second start being read: four bytes of length, then the message, all before one deadline.
struct HandoverClient {
  int fd = -1;
  std::chrono::steady_clock::time_point accepted;
  std::chrono::steady_clock::time_point deadline;
  std::array<char, 4> head{};
  std::size_t head_got = 0;
  std::string msg;
  std::size_t msg_got = 0;
};

constexpr auto kHandoverDeadline = std::chrono::seconds(2);
// More at once than any burst of real starts. Beyond it the oldest client that has had this long
// without finishing gives way to a waiting one: a start writes its whole message right after
// connecting, so only a client that was accepted the moment it connected needs any of it, and
// clients that never finish cannot hold all places while others queue (32 places every 100 ms
// get a start through 160 of them in half a second).
constexpr std::size_t kMaxHandoverClients = 32;
constexpr auto kHandoverGrace = std::chrono::milliseconds(100);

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
  // oldest client past its grace gives way to the next one waiting, whether it sent nothing or
  // part of a message; new clients wait to be accepted only while every client is in its grace.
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
  // Clients are kept oldest first, so the first one is the first to pass its grace.
  auto can_give_way = [](const HandoverClient& c, Clock::time_point now) { return now - c.accepted >= kHandoverGrace; };
  // A place for a client just accepted, when the oldest may give way: read each in turn first,
  // so that one whose message has just come whole is answered rather than dropped.
  auto make_room = [&] {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (settle(i)) return;
    }
    drop(0);
  };
  bool open = true;
  while (open) {
    const auto now = Clock::now();
    const bool full = clients.size() >= kMaxHandoverClients;
    const bool room = !full || can_give_way(clients.front(), now);
    std::vector<pollfd> fds;
    fds.push_back({room ? listen_fd : -1, POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int timeout_ms = -1;
    if (!clients.empty()) {
      auto next = std::min_element(clients.begin(), clients.end(),
                                   [](const auto& a, const auto& b) { return a.deadline < b.deadline; })->deadline;
      // While every place is taken, the listener is looked at again when the oldest may give way.
      if (!room) next = std::min(next, clients.front().accepted + kHandoverGrace);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) break;

    // Clients first: their places in fds match clients until one is dropped.
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (ready > 0 && fds[i + 1].revents != 0) settle(i);
    }
    const auto after = Clock::now();
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (clients[i].deadline <= after) drop(i);
    }

    if (ready > 0 && fds[0].revents != 0) {
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // released
      while (open) {
        const bool full = clients.size() >= kMaxHandoverClients;
        if (full && !can_give_way(clients.front(), Clock::now())) break;  // all in their grace: they wait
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
        if (full) make_room();  // only now that someone came
        const auto at = Clock::now();
        clients.push_back({c, at, at + kHandoverDeadline});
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

}  // namespace tw::platform::linux_impl
