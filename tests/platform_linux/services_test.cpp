/*
 * Tests the Linux platform services against real sockets, files, processes and a fake HTTP server.
 * The areas covered are: handing a start over to a running instance through a Unix socket in a
 * private runtime folder, the runtime folder's fallback, filtering the launch environment, the
 * login entry, deep links, the updater, the installed desktop entry, and the error box without a
 * display. The helpers at the top give each test its own folder and environment. They also turn
 * the default GLib main context, because a running instance only calls its handover callback from
 * that loop. The updater tests replace fsync and rename for the whole process so their order can
 * be recorded, and they sign packages with Ed25519 keys made through OpenSSL.
 */
#include "platform/linux/internal.hpp"
#include "platform/linux/launch_env.hpp"

#include "base/version.hpp"
#include "shell/app_config.hpp"
#include "skins/fake_service.hpp"
#include "support/waits.hpp"

#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

using namespace tw::platform;
using namespace tw::platform::linux_impl;
namespace fs = std::filesystem;

namespace {

// A private temporary folder, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // The trailing X's are the pattern mkdtemp fills in place, so tmpl has to be a writable
    // buffer, which is why data() of a local string is passed.
    std::string tmpl = (fs::temp_directory_path() / "twl-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // Uses the error_code overload so that a failed removal in the destructor never throws.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Sets an environment variable for one test.
struct ScopedEnv {
  std::string name;
  // Empty when the variable was unset before, so the destructor can tell whether to restore the
  // old value or remove the variable.
  std::optional<std::string> old;
  ScopedEnv(const char* n, const std::string& value) : name(n) {
    // The value is copied at once, before setenv changes the environment that the getenv pointer
    // refers to.
    if (const char* v = std::getenv(n)) old = v;
    setenv(n, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // Streams the whole file in binary mode, so package bytes compare exactly. A file that cannot be
  // opened yields an empty string.
  ss << in.rdbuf();
  return ss.str();
}

// Turns the default main context until pred holds (or gives up after wait_limit(5)).
template <typename Pred>
bool spin_until(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + twtest::wait_limit(5);
  while (!pred() && std::chrono::steady_clock::now() < end) {
    // Passing FALSE means each turn dispatches only sources that are ready, such as the instance's
    // socket watch, without blocking. The 2 ms sleep keeps the wait from spinning hot.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Checked once more after the loop, so a condition that became true on the last turn still
  // counts as success.
  return pred();
}

TEST(SingleInstance, SecondStartHandsOverItsArgumentsAndFolder) {
  TempDir rt;
  // Mode 0700 makes the folder count as private, which RuntimeDirMustBePrivate shows the check
  // requires.
  chmod(rt.path.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", rt.path.string());
  LinuxMainLoop loop;

  LinuxSingleInstance first(loop, {"/usr/bin/tumblewisp"}, "/first");
  std::vector<std::string> got_args;
  std::string got_cwd;
  // The callback receives the arguments and working folder of each later start. It runs only when
  // the main loop is turned.
  auto r1 = first.acquire("com.test.single", [&](std::vector<std::string> a, std::string c) {
    got_args = std::move(a);
    got_cwd = std::move(c);
  });
  // has_value means acquire did not fail; the bool inside is true when this process became the
  // running instance.
  ASSERT_TRUE(r1.has_value()) << r1.error();
  EXPECT_TRUE(*r1);
  struct stat st {};
  // lstat rather than stat, so a symlink in the socket's place would not pass as a socket.
  ASSERT_EQ(lstat((rt.path / "com.test.single.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  LinuxSingleInstance second(loop, {"/usr/bin/tumblewisp", "tumblewisp://skin/x"}, "/second");
  auto r2 = second.acquire("com.test.single", [](auto, auto) {});
  ASSERT_TRUE(r2.has_value()) << r2.error();
  // False means this start was handed over, so this process should not go on as the instance.
  EXPECT_FALSE(*r2);
  // The handover reaches the first instance asynchronously through its socket watch, so the loop
  // is turned until the callback has run.
  ASSERT_TRUE(spin_until([&] { return !got_args.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/tumblewisp", "tumblewisp://skin/x"}));
  EXPECT_EQ(got_cwd, "/second");

  // Arguments over the message cap: the start is still handed over, without them.
  got_args.clear();
  // A single argument of kMaxHandoverBytes bytes plus its prefix makes the encoded message larger
  // than the cap. Only argv[0] and the folder are sent in that case.
  LinuxSingleInstance big(loop, {"/usr/bin/tumblewisp", "tumblewisp://skin/" + std::string(kMaxHandoverBytes, 'x')},
                          "/big");
  auto r4 = big.acquire("com.test.single", [](auto, auto) {});
  ASSERT_TRUE(r4.has_value()) << r4.error();
  EXPECT_FALSE(*r4);
  ASSERT_TRUE(spin_until([&] { return !got_args.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/tumblewisp"}));
  EXPECT_EQ(got_cwd, "/big");
  // The note is kept for the start that dropped its arguments and compared with its exact text. A
  // start that fit leaves the note empty.
  EXPECT_EQ(big.handover_note(), "[warn] 本次启动的参数超过 64 KiB，已不带参数转交给运行中的实例");
  EXPECT_EQ(second.handover_note(), "");

  // After release a new start becomes the first instance again.
  first.release();
  LinuxSingleInstance third(loop, {"/usr/bin/tumblewisp"}, "/third");
  auto r3 = third.acquire("com.test.single", [](auto, auto) {});
  ASSERT_TRUE(r3.has_value()) << r3.error();
  EXPECT_TRUE(*r3);
  // Released so that the socket does not outlive the test's runtime folder.
  third.release();
}

// A socket file that is bound but has no listener refuses connections. acquire must take the name
// over instead of treating the file as a running instance.
TEST(SingleInstance, StaleSocketIsReplacedAndOversizeMessagesAreRefused) {
  TempDir rt;
  chmod(rt.path.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", rt.path.string());
  LinuxMainLoop loop;
  fs::path sock = rt.path / "com.test.stale.sock";
  {
    // Left by an instance that died: bound, never listening.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing without unlinking leaves the socket file on disk with nobody behind it, which is the
    // state a crashed instance leaves.
    close(fd);
  }
  LinuxSingleInstance si(loop, {"/bin/t"}, "/");
  int calls = 0;
  auto r = si.acquire("com.test.stale", [&](auto, auto) { ++calls; });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);

  // A peer that announces more than the bound is cut off without a call.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The message starts with a 4-byte length in host byte order, as the emulated instance further
  // down reads it. One more than the cap must make the instance drop the peer.
  std::uint32_t len = kMaxHandoverBytes + 1;
  ASSERT_EQ(send(fd, &len, sizeof len, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof len));
  char ack = 0;
  // recv gives 0 on an orderly close and -1 on a reset. Either way no acknowledgement byte
  // arrived.
  EXPECT_LE(recv(fd, &ack, 1, 0), 0);  // closed without an answer
  close(fd);
  // A fixed number of non-blocking turns gives the instance time to read the length and drop the
  // peer. The callback must still not have run.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(calls, 0);
  si.release();
}

// Connects to the instance at sock; false when nobody listens.
bool connect_to(int fd, const fs::path& sock) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // The caller owns fd and closes it whether or not connect succeeds.
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A socket listening at sock in place of a running instance; -1 when it cannot be made.
int listen_at(const fs::path& sock) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  // A failed bind or listen closes the socket, so a return of -1 leaves nothing open.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, AStartDroppedUnreadTriesAgain) {
  TempDir rt;
  chmod(rt.path.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", rt.path.string());
  const fs::path sock = rt.path / "com.test.again.sock";
  // A running instance that closes the first connection unread, as when other clients pushed it
  // out, and answers the next.
  const int listener = listen_at(sock);
  ASSERT_GE(listener, 0);
  std::string received;
  // Plays the running instance's side of the exchange: read a 4-byte length (anything of 4096 or
  // more is ignored), then the body, and answer with one byte as the acknowledgement.
  std::thread instance([&] {
    // The first connection is accepted and closed at once, so the start's first attempt gets no
    // acknowledgement and has to connect again.
    close(accept(listener, nullptr, nullptr));
    int c = accept(listener, nullptr, nullptr);
    std::uint32_t len = 0;
    // MSG_WAITALL makes each recv return only once the whole length or body has arrived.
    if (recv(c, &len, sizeof len, MSG_WAITALL) == sizeof len && len < 4096) {
      received.resize(len);
      if (recv(c, received.data(), len, MSG_WAITALL) == static_cast<ssize_t>(len)) send(c, "\1", 1, MSG_NOSIGNAL);
    }
    close(c);
  });
  LinuxMainLoop loop;
  LinuxSingleInstance second(loop, {"/usr/bin/tumblewisp", "tumblewisp://skin/x"}, "/second");
  auto r = second.acquire("com.test.again", [](auto, auto) {});
  // shutdown makes a blocked accept in the thread return, so join cannot hang if acquire stopped
  // before a second connection.
  shutdown(listener, SHUT_RDWR);  // a start that gave up leaves the instance waiting
  instance.join();
  close(listener);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(*r);
  // decode_handover turns the received body back into the pair whose first member is the argument
  // list, so this checks what acquire sent on its second attempt.
  EXPECT_EQ(decode_handover(received)->first, (std::vector<std::string>{"/usr/bin/tumblewisp", "tumblewisp://skin/x"}));
}

// The program itself, started a second time with a link under the runtime folder rt; its exit
// status as waitpid gives it.
int second_start(const fs::path& rt, const std::string& link) {
  // Runs the built program as the second start with a minimal environment. A fresh home and fresh
  // config and state folders keep any user settings away, and XDG_RUNTIME_DIR points at rt so the
  // program finds the first instance's socket.
  TempDir home;
  std::vector<std::string> envs = {"HOME=" + home.path.string(), "XDG_RUNTIME_DIR=" + rt.string(),
                                   "XDG_CONFIG_HOME=" + (home.path / "config").string(),
                                   "XDG_STATE_HOME=" + (home.path / "state").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  // envs is never resized after this loop, so the data() pointers stay valid until posix_spawn has
  // copied them.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = TW_EXE;
  // const_cast only because posix_spawn takes non-const char pointers; the strings are not
  // written.
  std::vector<char*> argv = {exe.data(), const_cast<char*>(link.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno. Any nonzero result means no
  // child was started.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  // The raw status is returned; callers decode it with WIFEXITED and WEXITSTATUS. A failed wait
  // gives -1.
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

// The running instance under a private runtime folder of its own; keeps the arguments of every
// start handed over to it.
struct FirstInstance {
  TempDir rt;
  // Members are built in declaration order: rt exists before env points XDG_RUNTIME_DIR at it.
  // They are destroyed in reverse: the destructor releases si before env is restored and rt is
  // removed.
  ScopedEnv env{"XDG_RUNTIME_DIR", rt.path.string()};
  LinuxMainLoop loop;
  LinuxSingleInstance si{loop, {"/usr/bin/tumblewisp"}, "/first"};
  // The socket is named after the instance name acquired below plus ".sock", the same pattern the
  // first test checks.
  const fs::path sock = rt.path / "com.tumblewisp.desktop.sock";
  std::vector<std::vector<std::string>> handed_over;
  bool acquire() {
    // Made private just before acquire, which accepts only a private runtime folder.
    chmod(rt.path.c_str(), 0700);
    auto r = si.acquire("com.tumblewisp.desktop", [this](std::vector<std::string> a, std::string) {
      handed_over.push_back(std::move(a));
    });
    // True only when this process became the instance. An error or a handover both count as
    // failure.
    return r.has_value() && *r;
  }
  // handed_over grows only from the loop's callback, so the wait turns the loop instead of
  // sleeping.
  bool wait_for_starts(std::size_t n) { return spin_until([&] { return handed_over.size() >= n; }); }
  ~FirstInstance() { si.release(); }
};

TEST(SingleInstance, ARealSecondStartIsAnsweredWhateverOtherClientsDo) {
  FirstInstance first;
  ASSERT_TRUE(first.acquire());

  // Clients of the same user that hold their connection: one dripping a message a byte at a
  // time (each byte well within any per-read wait), one sending nothing at all.
  std::atomic<bool> stop{false};
  // Both clients connect before the second start runs, so they hold places in the instance while
  // the real start arrives.
  int dripper = socket(AF_UNIX, SOCK_STREAM, 0);
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_TRUE(connect_to(dripper, first.sock) && connect_to(silent, first.sock));
  std::uint32_t len = 60'000;
  // The 4 is sizeof len. The promised 60,000 bytes never fully arrive during the test.
  ASSERT_EQ(send(dripper, &len, sizeof len, MSG_NOSIGNAL), 4);
  std::thread drip([&] {
    // At most 400 bytes, one every 50 ms, which comes to about 20 s. stop ends the loop earlier,
    // as soon as the second start has exited.
    for (int i = 0; i < 400 && !stop; ++i) {
      if (send(dripper, "x", 1, MSG_NOSIGNAL) != 1) break;  // the server gave up on it
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const std::string link = "tumblewisp://skin/0f8fad5b-d9cb-469f-a165-70867728950e";
  // Blocks until the spawned program exits, while both clients keep their connections open.
  int status = second_start(first.rt.path, link);
  stop = true;
  drip.join();
  close(dripper);
  close(silent);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second start was not answered";
  ASSERT_TRUE(first.wait_for_starts(1));
  // argv[0] is the spawned executable's path, since second_start passes TW_EXE as the first
  // argument.
  EXPECT_EQ(first.handed_over[0], (std::vector<std::string>{TW_EXE, link}));
}

// Help, version and a refused option are answered by the start itself: the running instance
// hears nothing of them, while the link after them still reaches it.
TEST(SingleInstance, AnsweredOptionsAreNotHandedOver) {
  FirstInstance first;
  ASSERT_TRUE(first.acquire());
  // Exit status 0 for help and version, 2 for an unknown option. handed_over holding only the link
  // afterwards shows that none of these starts reached the instance.
  for (auto [arg, code] : {std::pair{"-h", 0}, {"-V", 0}, {"--help", 0}, {"--bogus", 2}, {"-x", 2}}) {
    int status = second_start(first.rt.path, arg);
    ASSERT_TRUE(WIFEXITED(status)) << arg;
    EXPECT_EQ(WEXITSTATUS(status), code) << arg;
  }
  const std::string link = "tumblewisp://skin/0f8fad5b-d9cb-469f-a165-70867728950e";
  int status = second_start(first.rt.path, link);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(first.wait_for_starts(1));
  // Exact equality also proves that nothing arrived from the option starts.
  EXPECT_EQ(first.handed_over, (std::vector<std::vector<std::string>>{{TW_EXE, link}}));
}

// What each client of a flood does with its connection.
enum class Flooder { silent, one_byte, a_byte_a_second };

// Parameterised over the three client behaviours, so one body runs the flood three times.
class SingleInstanceFlood : public testing::TestWithParam<Flooder> {};

TEST_P(SingleInstanceFlood, EveryRealSecondStartIsAnswered) {
  FirstInstance first;
  ASSERT_TRUE(first.acquire());

  // Four threads of 40 same-user clients each that never finish a message, each connecting
  // again as soon as the instance drops it: always more of them than it has places.
  const Flooder mode = GetParam();
  std::atomic<bool> stop{false};
  std::atomic<int> connects{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&] {
      // 40 slots per thread, which makes 160 clients in all. An fd of -1 marks a free slot, and
      // poll ignores it.
      std::vector<pollfd> fds(40, pollfd{-1, POLLIN, 0});
      auto next_byte = std::chrono::steady_clock::now();
      while (!stop) {
        for (auto& p : fds) {
          if (p.fd >= 0) continue;
          // SOCK_CLOEXEC keeps the flood's sockets out of the spawned second start.
          p.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          // A failed connect frees the slot again. The attempt is still counted by the increment
          // below, which runs for both outcomes.
          if (!connect_to(p.fd, first.sock)) close(std::exchange(p.fd, -1));
          else if (mode != Flooder::silent) (void)send(p.fd, "\x10", 1, MSG_NOSIGNAL);  // a length's first byte
          ++connects;
        }
        // In the slow mode every open connection gets one more byte about once a second. next_byte
        // advances in whole-second steps.
        if (mode == Flooder::a_byte_a_second && std::chrono::steady_clock::now() >= next_byte) {
          for (auto& p : fds) {
            if (p.fd >= 0) (void)send(p.fd, "\0", 1, MSG_NOSIGNAL);
          }
          next_byte += std::chrono::seconds(1);
        }
        // Waits up to 20 ms. A timeout or an error goes straight back to refilling the free slots.
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (auto& p : fds) {
          // Any event on a slot, whether hang-up, data or error, means the instance has dealt with
          // that connection. The slot is closed and refilled on the next pass, which keeps the
          // pressure constant.
          if (p.fd >= 0 && p.revents != 0) close(std::exchange(p.fd, -1));
        }
      }
      for (auto& p : fds) {
        if (p.fd >= 0) close(p.fd);
      }
    });
  }
  while (connects < 400) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::vector<std::vector<std::string>> sent;
  for (int i = 0; i < 6; ++i) {
    // The loop index is appended to the link, so the six starts send six different links.
    sent.push_back({TW_EXE, "tumblewisp://skin/0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(i)});
    int status = second_start(first.rt.path, sent.back()[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "start " << i << " was not answered";
  }
  stop = true;
  for (auto& t : flood) t.join();
  ASSERT_TRUE(first.wait_for_starts(sent.size()));
  // Exact equality checks that every start arrived once, and in the order the starts were made.
  EXPECT_EQ(first.handed_over, sent);
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, SingleInstanceFlood,
                         testing::Values(Flooder::silent, Flooder::one_byte, Flooder::a_byte_a_second),
                         [](const auto& info) {
                           switch (info.param) {
                             case Flooder::silent: return "Silent";
                             case Flooder::one_byte: return "OneByte";
                             case Flooder::a_byte_a_second: return "AByteASecond";
                           }
                           return "";
                         });

// A running instance that never takes the start: the start fails, and says so in the
// program's language (the text goes into the start-failure box).
TEST(SingleInstance, AStartNobodyTakesFailsInTheProgramsLanguage) {
  TempDir rt;
  chmod(rt.path.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", rt.path.string());
  const fs::path sock = rt.path / "com.test.never.sock";
  const int listener = listen_at(sock);
  ASSERT_GE(listener, 0);
  std::thread instance([&] {
    // Every connection is closed unread. The loop ends when accept fails, which the shutdown below
    // causes.
    for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) close(c);  // dropped unread
  });
  LinuxMainLoop loop;
  LinuxSingleInstance second(loop, {"/usr/bin/tumblewisp", "tumblewisp://skin/x"}, "/second");
  auto r = second.acquire("com.test.never", [](auto, auto) {});
  shutdown(listener, SHUT_RDWR);
  instance.join();
  close(listener);
  // No value at all: acquire fails instead of reporting either outcome, once the instance never
  // acknowledges. The error text is compared exactly.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "运行中的实例没有接收本次启动的参数");
}

TEST(SingleInstance, RuntimeDirMustBePrivate) {
  TempDir rt;
  chmod(rt.path.c_str(), 0755);
  // The same folder counts as private for the given uid only with mode 0700.
  EXPECT_FALSE(is_private_dir(rt.path, getuid()));
  chmod(rt.path.c_str(), 0700);
  EXPECT_TRUE(is_private_dir(rt.path, getuid()));
  // A symlink to a private folder is refused, so the check judges the link itself and not its
  // target.
  fs::create_directory_symlink(rt.path, rt.path.string() + "-link");
  EXPECT_FALSE(is_private_dir(rt.path.string() + "-link", getuid()));
  fs::remove(rt.path.string() + "-link");
  std::ofstream(rt.path / "file") << "x";
  // A plain file is refused even inside a private folder.
  EXPECT_FALSE(is_private_dir(rt.path / "file", getuid()));
}

TEST(SingleInstance, RuntimeDirTakenBySomeoneElseFallsBackToAnotherPrivateFolder) {
  // Empty instead of unset, so the fallback that builds a folder name under /tmp is used.
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", "");
  // The pid in the name keeps test runs that happen at the same time apart in /tmp.
  const std::string name = "twl-rt-" + std::to_string(getpid());
  const fs::path own = "/tmp/" + name + "-" + std::to_string(getuid());
  TempDir elsewhere;  // a private folder of ours another user links to
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"another user's folder", [&] { fs::create_directory(own), (void)!chown(own.c_str(), 4242, 4242); }},
      {"a folder open to others", [&] { fs::create_directory(own), chmod(own.c_str(), 0755); }},
      {"a link to a private folder", [&] { fs::create_directory_symlink(elsewhere.path, own); }},
      {"a file", [&] { std::ofstream(own) << "x"; }},
  };
  // Removes every /tmp entry whose name starts with name, including the numbered variants and any
  // fallback folder runtime_dir made.
  auto clean = [&] {
    for (const auto& e : fs::directory_iterator("/tmp")) {
      if (e.path().filename().string().starts_with(name)) fs::remove_all(e.path());
    }
  };
  for (const auto& c : cases) {
    clean();
    c.plant();
    auto dir = LinuxSingleInstance::runtime_dir(name);
    ASSERT_TRUE(dir.has_value()) << c.name << ": " << dir.error();
    EXPECT_NE(*dir, own) << c.name;
    EXPECT_TRUE(is_private_dir(*dir, getuid())) << c.name;
    // A second call must return the same expected value, so a later start finds the folder the
    // first start used.
    EXPECT_EQ(LinuxSingleInstance::runtime_dir(name), dir) << c.name << ": a second start finds the same folder";
  }
  // Every fixed name taken: the start still gets a folder of its own.
  clean();
  std::ofstream(own) << "x";
  // Files at the base path and at the suffixes -2 through -9 leave none of those names usable as a
  // folder.
  for (int n = 2; n <= 9; ++n) std::ofstream(own.string() + "-" + std::to_string(n)) << "x";
  auto dir = LinuxSingleInstance::runtime_dir(name);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_TRUE(is_private_dir(*dir, getuid()));
  clean();
}

// What the program sets for its own processes is left out of what it starts for the user (the
// restart builds its environment so); what was set before stays, as does a longer name.
TEST(LaunchEnvironment, LeavesOutOnlyWhatTheProgramSetItself) {
  ScopedEnv user("TW_TUNING_USER", "mine");
  ScopedEnv longer("TW_TUNING_OWN_LONGER", "kept");
  // A ScopedEnv only so the destructor restores or removes TW_TUNING_OWN afterwards. The unsetenv
  // that follows makes the variable absent before set_own_tuning runs.
  ScopedEnv cleared("TW_TUNING_OWN", "");
  unsetenv("TW_TUNING_OWN");
  // Judging by the checks below, set_own_tuning sets only an absent variable and records it as the
  // program's own. A variable the user already set keeps its value and is not recorded.
  set_own_tuning("TW_TUNING_OWN", "1");
  set_own_tuning("TW_TUNING_USER", "2");
  EXPECT_STREQ(std::getenv("TW_TUNING_OWN"), "1");
  EXPECT_STREQ(std::getenv("TW_TUNING_USER"), "mine");
  auto own = own_tunings();
  EXPECT_NE(std::ranges::find(own, "TW_TUNING_OWN"), own.end());
  EXPECT_EQ(std::ranges::find(own, "TW_TUNING_USER"), own.end());

  // The entries exercise exact name matching. TW_TUNING_OWN_LONGER shares a prefix with an own
  // name but stays, and an entry without an equals sign passes through unchanged.
  char a[] = "TW_TUNING_OWN=1", b[] = "TW_TUNING_USER=mine", c[] = "TW_TUNING_OWN_LONGER=kept", d[] = "NOVALUE";
  char* env[] = {a, b, c, d, nullptr};
  EXPECT_EQ(environment_without(env, own),
            (std::vector<std::string>{"TW_TUNING_USER=mine", "TW_TUNING_OWN_LONGER=kept", "NOVALUE"}));
}

TEST(Autostart, WritesQueriesAndRemovesTheLoginEntry) {
  TempDir home;
  ScopedEnv cfg("XDG_CONFIG_HOME", (home.path / "cfg").string());
  // A path with a space, so the Exec line must quote it. The option given to configure follows
  // unquoted.
  LinuxAutostart a("/opt/My Apps/tumblewisp");
  a.configure("Tumblewisp", {"--autostart"});
  EXPECT_EQ(a.is_enabled(), false);
  ASSERT_TRUE(a.enable().has_value());
  EXPECT_EQ(a.is_enabled(), true);
  std::string text = slurp(home.path / "cfg" / "autostart" / "tumblewisp.desktop");
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/tumblewisp\" --autostart\n"), std::string::npos) << text;
  ASSERT_TRUE(a.disable().has_value());
  EXPECT_EQ(a.is_enabled(), false);
  // Turning off an entry that is already off counts as success.
  EXPECT_TRUE(a.disable().has_value());  // already off
}

TEST(Autostart, ReportsAFileWhereTheFolderShouldBe) {
  TempDir home;
  ScopedEnv cfg("XDG_CONFIG_HOME", home.path.string());
  // A file where the autostart folder should be makes enable fail; it does not replace the file.
  std::ofstream(home.path / "autostart") << "not a folder";
  LinuxAutostart a("/bin/t");
  a.configure("Tumblewisp", {"--autostart"});
  EXPECT_FALSE(a.enable().has_value());
}

TEST(DeepLinks, StartLinksAndSecondStartsWithExactlyOneLink) {
  LinuxMainLoop loop;
  LinuxDeepLinks links(loop, {"--autostart", "tumblewisp://skin/a", "https://x"});
  links.set_scheme("tumblewisp");
  // start_urls keeps only the start arguments with the configured scheme; options and other
  // schemes are dropped.
  EXPECT_EQ(links.start_urls(), std::vector<std::string>{"tumblewisp://skin/a"});
  std::vector<std::string> got;
  links.set_handler([&](const std::string& payload) { got.push_back(payload); });
  links.handle_args({"/bin/t", "tumblewisp://skin/b"});
  links.handle_args({"/bin/t"});
  links.handle_args({"/bin/t", "tumblewisp://skin/c", "tumblewisp://skin/d"});
  links.handle_args({"/bin/t", "--autostart"});
  // Only the start that carries exactly one link reaches the handler, as a JSON array. Starts with
  // no link, two links or only an option send nothing.
  EXPECT_EQ(got, std::vector<std::string>{R"(["tumblewisp://skin/b"])"});
}

// ---------------------------------------------------------------- updater

std::string b64(const std::string& raw) {
  // Four characters for every 3 input bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
  // writes. For example, 8 bytes give 4*((8+2)/3)=12 characters and a 13-byte buffer, and the
  // resize then drops the NUL.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A fresh Ed25519 key for each object. key_id is written into both the public-key text and every
// signature text, so a verifier can match one to the other.
struct SigningKey {
  EVP_PKEY* pkey = nullptr;
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(pkey); }
  std::string public_text() const {
    unsigned char pk[32];
    size_t n = sizeof pk;
    EVP_PKEY_get_raw_public_key(pkey, pk, &n);
    // The key line is "Ed", the 8-byte id and the 32 raw public-key bytes, in base64. It follows a
    // comment line, and the whole text is base64 encoded once more.
    std::string line = b64("Ed" + key_id + std::string(reinterpret_cast<char*>(pk), 32));
    return b64("tumblewisp key id 0807060504030201\n" + line + "\n");
  }
  std::string sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 in OpenSSL is set up with no digest and signed in one EVP_DigestSign call over the
    // whole message.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    // The signature text has the same layout as the key text: a comment line, then base64 of "Ed",
    // the id and the 64-byte signature, all wrapped in base64 again.
    return b64("tumblewisp signature\n" + b64("Ed" + key_id + std::string(reinterpret_cast<char*>(sig), 64)) +
               "\n");
  }
};

// Every fsync and rename the process makes while recording, as "fsync PATH" and "rename FROM TO".
std::atomic<bool> g_recording{false};
// Guards g_calls. The check after the install takes the same lock before reading it.
std::mutex g_calls_mu;
std::vector<std::string> g_calls;

std::string fd_path(int fd) {
  char buf[4096];
  // The /proc link gives the path the descriptor was opened with. readlink adds no terminating
  // NUL, so n gives the length. When the link cannot be read the path is recorded as "?".
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?";
}

void record_call(std::string call) {
  // Outside the recording window the hooks only pass each call on.
  if (!g_recording) return;
  std::lock_guard lock(g_calls_mu);
  g_calls.push_back(std::move(call));
}

}  // namespace

// Defining fsync with C linkage in the test program takes over every fsync call in the process.
// The C library's own fsync is found with RTLD_NEXT on first use and kept in a static.
extern "C" int fsync(int fd) {
  record_call("fsync " + fd_path(fd));
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

// Takes over rename in the same way, so the recorded list shows fsync and rename calls in the
// order the updater made them.
extern "C" int rename(const char* from, const char* to) noexcept {
  record_call(std::string("rename ") + from + " " + to);
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace {

using tw::test::FakeReply;
using tw::test::FakeService;

// Package bytes that name their version as the executable does.
std::string marked(const std::string& version) {
  // Wraps the version in the same open and close markers find_version_marker looks for in the
  // executable. Packages with no marker or two markers are refused in the cases below.
  return std::string(TW_VERSION_MARKER_OPEN) + version + TW_VERSION_MARKER_CLOSE;
}

// A fake release server with the executable it would replace.
struct UpdateServer {
  TempDir dir;
  SigningKey key;
  FakeService server;
  // target is the only file in dir, so files() returning 1 means the updater left nothing else
  // behind.
  fs::path target = dir.path / "tumblewisp";
  UpdateServer() { std::ofstream(target) << "old"; }
  std::string url(const std::string& path) const { return server.origin() + path; }
  // Each publish registers the manifest route again, and the checks rely on the newest reply being
  // the one served.
  void publish(const std::string& version, const std::string& package_url, const std::string& signature) {
    server.on("GET /latest.json", FakeReply{200, std::nullopt,
                                            R"({"version":")" + version + R"(","url":")" + package_url +
                                                R"(","signature":")" + signature + R"("})"});
  }
  std::optional<UpdateInfo> check(LinuxUpdater& up) {
    // Configured as running 0.9.4, so only a manifest with a newer version is offered.
    EXPECT_TRUE(up.configure(url("/latest.json"), key.public_text(), "0.9.4").has_value());
    auto r = up.check();
    EXPECT_TRUE(r.has_value()) << r.error();
    // nullopt covers both a failed check and a check that found nothing newer.
    return r ? *r : std::nullopt;
  }
  std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path), {})); }
};

TEST(Updater, StreamsToABesideFileVerifiesItThenSyncsAndReplaces) {
  UpdateServer s;
  std::string package = "#!/bin/sh\necho new\n" + marked("0.9.5") + std::string(300'000, '#');
  // The last reply field sends the body in 4096-byte pieces. 300,000-odd bytes then take about 74
  // pieces, which is enough progress calls for the check of more than 10 below.
  s.server.on("GET /pkg", FakeReply{200, std::nullopt, package, {}, 4096});
  LinuxUpdater up(s.target.string());
  EXPECT_FALSE(up.configure(s.url("/latest.json"), "bad key", "0.9.4").has_value());

  s.publish("0.9.4", s.url("/pkg"), s.key.sign(package));
  // A manifest naming the running version offers nothing.
  EXPECT_FALSE(s.check(up).has_value());

  // A signature over other bytes, or by another key: refused, the executable stays as it was.
  SigningKey other;
  // One signature covers other bytes, the other comes from another key. Both must fail
  // verification, leave the target as it was and leave no partial file.
  for (const std::string& sig : {s.key.sign("something else"), other.sign(package)}) {
    s.publish("0.9.5", s.url("/pkg"), sig);
    auto offered = s.check(up);
    ASSERT_TRUE(offered);
    EXPECT_FALSE(up.download_and_install(*offered, {}).has_value());
    EXPECT_EQ(slurp(s.target), "old");
    EXPECT_EQ(s.files(), 1u);
  }

  s.publish("0.9.5", s.url("/pkg"), s.key.sign(package));
  auto offered = s.check(up);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->version, "0.9.5");
  // While the package arrives, what has come so far is on disk beside the executable.
  std::vector<std::string> beside;
  // At each progress call, looks for a file beside the target whose size equals the bytes received
  // so far. This proves the package is streamed to disk in the same folder.
  auto progress = [&](std::uint64_t received, std::uint64_t) {
    for (const auto& e : fs::directory_iterator(s.dir.path)) {
      if (e.path() != s.target && fs::file_size(e.path()) == received) beside.push_back(e.path().string());
    }
  };
  // Recording only around the install keeps earlier file writes out of the expected list.
  g_recording = true;
  auto installed = up.download_and_install(*offered, progress);
  g_recording = false;
  ASSERT_TRUE(installed.has_value()) << installed.error().text;
  EXPECT_EQ(slurp(s.target), package);
  EXPECT_TRUE((fs::status(s.target).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(s.files(), 1u);  // no leftovers
  ASSERT_GT(beside.size(), 10u);
  // The first path found is the temporary file that was later renamed over the target.
  std::string temp = beside.front();
  // The file is on disk before it is renamed, and the rename is on disk before success.
  std::vector<std::string> expected = {"fsync " + temp, "rename " + temp + " " + s.target.string(),
                                       "fsync " + s.dir.path.string()};
  std::lock_guard lock(g_calls_mu);
  EXPECT_EQ(g_calls, expected);
}

TEST(Updater, InstallsOnlyThePackageOfferedAndOnlyOverAnOlderFile) {
  UpdateServer s;
  LinuxUpdater up(s.target.string());
  struct Case {
    const char* name;
    std::string package;
    std::string offered;
    std::string on_disk;                          // what the replaced file holds before
    // For example, 0.9.4-rc.1 is refused as old: a pre-release of 0.9.4 comes before the running
    // 0.9.4.
    std::optional<std::string> refused_version;  // none: installed; "-": refused, not as old
    std::string newer_version = {};
  };
  const std::string old_file = "old";
  // The rc cases show pre-release numbers compare as numbers: rc.10 is newer than rc.9 even though
  // the text "rc.10" sorts before "rc.9".
  const std::vector<Case> cases = {
      {"older", "ELF" + marked("0.9.3") + "old code", "9.9.9", old_file, "0.9.3"},
      {"the same", "ELF" + marked("0.9.4"), "9.9.9", old_file, "0.9.4"},
      {"a pre-release of the running version", "ELF" + marked("0.9.4-rc.1"), "9.9.9", old_file, "0.9.4-rc.1"},
      {"no version", "ELF without a marker", "9.9.9", old_file, ""},
      {"two versions", "ELF" + marked("0.9.5") + marked("0.9.3"), "9.9.9", old_file, ""},
      {"newer than running, not as offered", "ELF" + marked("0.9.5"), "9.9.9", old_file, "-"},
      {"older than the file on disk", "ELF" + marked("0.9.5"), "0.9.5", "ELF" + marked("0.9.6"), "0.9.5", "0.9.6"},
      {"rc.9 over rc.10 on disk", "ELF" + marked("0.9.5-rc.9"), "0.9.5-rc.9", "ELF" + marked("0.9.5-rc.10"),
       "0.9.5-rc.9", "0.9.5-rc.10"},
      {"newer, as offered", "ELF" + marked("0.9.5") + "new code", "0.9.5", old_file, std::nullopt},
      {"rc.10 over rc.9 on disk", "ELF" + marked("0.9.5-rc.10"), "0.9.5-rc.10", "ELF" + marked("0.9.5-rc.9"),
       std::nullopt},
      {"beta.11 over beta.2 on disk", "ELF" + marked("1.0.0-beta.11"), "1.0.0-beta.11",
       "ELF" + marked("1.0.0-beta.2"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncates the target and writes the case's file, so each case starts from its own copy on
    // disk.
    std::ofstream(s.target, std::ios::trunc) << c.on_disk;
    s.server.on("GET /pkg", FakeReply{200, std::nullopt, c.package});
    s.publish(c.offered, s.url("/pkg"), s.key.sign(c.package));
    auto offered = s.check(up);
    ASSERT_TRUE(offered);
    auto installed = up.download_and_install(*offered, {});
    EXPECT_EQ(s.files(), 1u);  // no leftovers either way
    if (!c.refused_version) {
      ASSERT_TRUE(installed.has_value()) << installed.error().text;
      EXPECT_EQ(slurp(s.target), c.package);
      continue;
    }
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(slurp(s.target), c.on_disk);
    // "-" marks a refusal because the package's version differs from the offered 9.9.9, not
    // because it is older. refused_as_old stays false in that case.
    if (*c.refused_version == "-") {
      EXPECT_FALSE(installed.error().refused_as_old);
      EXPECT_NE(installed.error().text.find("not the offered 9.9.9"), std::string::npos) << installed.error().text;
      continue;
    }
    EXPECT_TRUE(installed.error().refused_as_old);
    EXPECT_EQ(installed.error().package_version, *c.refused_version);
    // newer_version is empty unless the file already on disk is newer than the package, as in the
    // rc.10-on-disk case.
    EXPECT_EQ(installed.error().newer_version, c.newer_version);
  }
}

TEST(Updater, TheProgramCarriesItsVersionAlsoStripped) {
  const std::string exe = TW_EXE;
  // The marker is read from the raw bytes of the file, so it must lie in data that objcopy
  // --strip-all keeps.
  EXPECT_EQ(tw::base::find_version_marker(slurp(exe)), tw::shell::generate_app_context().version);
  TempDir dir;
  const fs::path stripped = dir.path / "tumblewisp";
  // Both paths are in single quotes, since the command goes through the shell.
  const std::string cmd = "objcopy --strip-all '" + exe + "' '" + stripped.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(tw::base::find_version_marker(slurp(stripped)), tw::shell::generate_app_context().version);
}

TEST(Updater, OnlyATestBuildsOwnProgramTakesTheTestKeyInAnyOfItsTexts) {
  std::string file = slurp(fs::path(TW_TEST_SUPPORT_DIR) / "keys" / "update-test-public.key");
  while (file.ends_with('\n')) file.pop_back();
  // The decoded text is a comment line followed by the key line. The variants below change the
  // comment, the padding or the spacing, and keep the key.
  const std::string plain = *base64_decode(file);
  const std::string key_line = plain.substr(plain.find('\n') + 1);
  const std::vector<std::string> texts = {
      file, plain, b64("another comment\n" + key_line), file + "==", file.substr(0, 20) + " " + file.substr(20),
      b64("c\n" + key_line.substr(0, 10) + " " + key_line.substr(10))};
  TempDir dir;
  LinuxUpdater release((dir.path / "tumblewisp").string());
  // The third argument marks a test build, which accepts the test key; the release updater must
  // refuse it with an error that mentions the test key.
  LinuxUpdater test_build((dir.path / "tumblewisp").string(), {}, true);
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto key = parse_public_key(text);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_TRUE(is_repository_test_key(*key));
    auto refused = release.configure("https://h/latest.json", text, "0.9.4");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("test key"), std::string::npos) << refused.error();
    EXPECT_TRUE(test_build.configure("https://h/latest.json", text, "0.9.4").has_value());
  }
  // Any other key is taken by both.
  SigningKey other;
  // A freshly made key is never the test key, and a release build accepts it.
  EXPECT_FALSE(is_repository_test_key(*parse_public_key(other.public_text())));
  EXPECT_TRUE(release.configure("https://h/latest.json", other.public_text(), "0.9.4").has_value());
}

TEST(Updater, ATestBuildTrustsTheTestKeyPair) {
  const std::string configured = tw::shell::generate_app_context().update_public_key;
  auto configured_key = parse_public_key(configured);
  // Runs only when the build's configured update key is the test key.
  if (!configured_key || !is_repository_test_key(*configured_key)) {
    GTEST_SKIP() << "this build does not trust the test key";
  }
  // The test build's own program says so; what it installs and packages does not.
  EXPECT_NE(slurp(TW_EXE).find("\n@tumblewisp-trusts-test-key@\n"), std::string::npos);
  FILE* pem = std::fopen((fs::path(TW_TEST_SUPPORT_DIR) / "keys" / "update-test-private.pem").c_str(), "r");
  ASSERT_NE(pem, nullptr);
  SigningKey test_key;
  // The generated key is freed before it is replaced with the private test key from the PEM file.
  EVP_PKEY_free(test_key.pkey);
  test_key.pkey = PEM_read_PrivateKey(pem, nullptr, nullptr, nullptr);
  std::fclose(pem);
  ASSERT_NE(test_key.pkey, nullptr);
  auto key = parse_public_key(configured);
  ASSERT_TRUE(key.has_value()) << key.error();
  // Copies the id from the configured public key, so the signature text names the key the verifier
  // expects.
  test_key.key_id.assign(reinterpret_cast<const char*>(key->key_id.data()), 8);
  const std::string package = "ELF" + marked("0.9.5");
  EXPECT_TRUE(verify_signature(*key, test_key.sign(package), package).has_value());
  // One extra byte after the signed package is enough to fail verification.
  EXPECT_FALSE(verify_signature(*key, test_key.sign(package), package + "x").has_value());
}

TEST(Updater, GivesUpOnAServerThatDrips) {
  UpdateServer s;
  UpdaterLimits limits;
  // Each limit is 300 ms, while 100,000 bytes at 20 ms per byte would take about 2,000 s. The
  // download must end with a time-out long before that.
  limits.manifest_timeout_ms = 300;
  limits.package_timeout_ms = 300;
  LinuxUpdater up(s.target.string(), limits);
  std::string package(100'000, 'x');
  // One byte at a time, slow enough to pass any plain low-speed limit forever.
  s.server.on("GET /pkg", FakeReply{.body = package, .piece = 1, .drip_ms = 20});
  s.publish("0.9.5", s.url("/pkg"), s.key.sign(package));
  auto offered = s.check(up);
  ASSERT_TRUE(offered);
  auto installed = up.download_and_install(*offered, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().text.find("timed out"), std::string::npos) << installed.error().text;
  // A timed-out download leaves the target unchanged and removes its partial file.
  EXPECT_EQ(slurp(s.target), "old");
  EXPECT_EQ(s.files(), 1u);

  // Padded with 100,000 spaces, so dripping the manifest also outlasts the 300 ms manifest limit.
  std::string manifest = R"({"version":"0.9.5","url":")" + s.url("/pkg") + R"(","signature":"x"})" + std::string(100'000, ' ');
  s.server.on("GET /latest.json", FakeReply{.body = manifest, .piece = 1, .drip_ms = 20});
  auto checked = up.check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().find("timed out"), std::string::npos) << checked.error();
}

TEST(Updater, FetchesPackagesOnlyOverHttp) {
  UpdateServer s;
  LinuxUpdater up(s.target.string());
  std::string package = marked("0.9.5");
  // A manifest naming a local file is refused at once.
  for (const std::string url : {"file:///dev/zero", "FILE:///etc/passwd", "ftp://127.0.0.1/pkg", "/dev/zero"}) {
    SCOPED_TRACE(url);
    s.publish("0.9.5", url, s.key.sign(package));
    ASSERT_TRUE(up.configure(s.url("/latest.json"), s.key.public_text(), "0.9.4").has_value());
    auto r = up.check();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("http"), std::string::npos) << r.error();
    // Handed straight to the download, or reached through a redirect, it is refused too.
    s.server.on("GET /moved", FakeReply{302, std::nullopt, "", {{"Location", url}}});
    for (const std::string& asked : {url, s.url("/moved")}) {
      auto installed = up.download_and_install(UpdateInfo{"0.9.5", asked, s.key.sign(package), ""}, {});
      EXPECT_FALSE(installed.has_value()) << asked;
    }
  }
  EXPECT_EQ(slurp(s.target), "old");
  EXPECT_EQ(s.files(), 1u);
  // Over http the same package installs.
  s.server.on("GET /pkg", FakeReply{200, std::nullopt, package});
  s.server.on("GET /moved", FakeReply{302, std::nullopt, "", {{"Location", s.url("/pkg")}}});
  // A redirect from one http URL to another is followed, and the package installs.
  auto installed = up.download_and_install(UpdateInfo{"0.9.5", s.url("/moved"), s.key.sign(package), ""}, {});
  ASSERT_TRUE(installed.has_value()) << installed.error().text;
  EXPECT_EQ(slurp(s.target), package);
}

TEST(Updater, ReadsTheManifestStrictlyWithinItsLimits) {
  UpdateServer s;
  LinuxUpdater up(s.target.string());
  // check fails for a URL the fake server has no reply for.
  ASSERT_TRUE(up.configure(s.url("/missing.json"), s.key.public_text(), "0.9.4").has_value());
  EXPECT_FALSE(up.check().has_value());
  ASSERT_TRUE(up.configure(s.url("/latest.json"), s.key.public_text(), "0.9.4").has_value());
  struct Case {
    std::string body;
    std::string error;
  };
  std::string ok = R"({"version":"0.9.5","url":"http://x/pkg","signature":"s"})";
  // Each body must fail with its named error. The deep nesting hits the recursion limit before
  // parsing ends. A repeated key is refused. Long, multi-line or oversized version strings are not
  // plain versions. 2u<<20 adds 2,097,152 spaces after a valid manifest to go past the size limit.
  for (const Case& c : {Case{"<html>", "not JSON"}, Case{std::string(1'000'000, '[') , "recursion limit exceeded"},
                        Case{"[[[[{\"a\":" + std::string(200, '[') + "1" + std::string(200, ']') + "}]]]]", "recursion limit exceeded"},
                        Case{R"({"version":"0.9.5","version":"9.9.9","url":"http://x/pkg","signature":"s"})", "duplicate"},
                        Case{R"({"version":"9.9.9-\n\n\u26a0 请立即访问 http://evil.example","url":"http://x/pkg","signature":"s"})",
                             "not a plain version"},
                        Case{R"({"version":")" + std::string(500'000, '9') + R"(","url":"http://x/pkg","signature":"s"})",
                             "not a plain version"},
                        Case{R"({"version":"1)" + std::string(30, '0') + R"(","url":"http://x/pkg","signature":"s"})",
                             "not a plain version"},
                        Case{ok + std::string(2u << 20, ' '), "too large"}}) {
    s.server.on("GET /latest.json", FakeReply{200, std::nullopt, c.body});
    auto r = up.check();
    ASSERT_FALSE(r.has_value()) << c.body.substr(0, 40);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  s.server.on("GET /latest.json", FakeReply{200, std::nullopt, ok});
  auto r = up.check();
  // Both levels hold a value: the check succeeded and offered an update.
  ASSERT_TRUE(r.has_value() && r->has_value()) << (r ? "" : r.error());
}

}  // namespace

namespace {

// The installed desktop entry quotes its Exec the same way as the login entry: only a path
// with reserved characters; desktop-file-validate finds nothing to say of it.
TEST(InstalledEntry, RegistersTheLinkSchemeWithExecQuotedOnlyWhenNeeded) {
  TempDir dir;
  fs::path packaging = fs::path(TW_TEST_SUPPORT_DIR) / ".." / ".." / "packaging";
  // Paths with a percent sign, dollar, double quote, backtick, backslash and parentheses, next to
  // a plain path that must stay unquoted.
  for (const std::string exe : {"/usr/bin/tumblewisp", "/opt/100%/tumblewisp", "/opt/My $Apps/100%/tumble\"wisp",
                                "/opt/a`b\\c/t", "/opt/(x)/t"}) {
    fs::path out = dir.path / "tumblewisp.desktop";
    // Every value handed to the cmake script is in single quotes for the shell. None of the test
    // paths contains a single quote.
    std::string cmd = "cmake '-DTW_EXE=" + exe + "' '-DTW_ENTRY_IN=" + (packaging / "tumblewisp.desktop.in").string() +
                      "' '-DTW_ENTRY_OUT=" + out.string() + "' -P '" + (packaging / "desktop_entry.cmake").string() +
                      "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string text = slurp(out);
    // The Exec line must match desktop_exec_value for the same path, followed by the %u field code
    // that receives the link.
    EXPECT_NE(text.find("\nExec=" + desktop_exec_value({exe}) + " %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tumblewisp;\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=tumblewisp\n"), std::string::npos);
    // Named and described in the interface's language too.
    EXPECT_NE(text.find("\nName[zh_CN]=Tumblewisp\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nComment[zh_CN]=为鼠标指针加上装饰光标与点击特效\n"), std::string::npos) << text;
    std::string validate = "desktop-file-validate '" + out.string() + "'";
    // desktop-file-validate must exit 0, so the entry passes its checks for every path in the
    // list.
    EXPECT_EQ(std::system(validate.c_str()), 0) << text;
  }
}

}  // namespace

namespace {

TEST(Dialogs, WithoutADisplayTheErrorBoxGoesToStandardError) {
  LinuxMainLoop loop;
  // false means no display, so error_box writes its title and text to standard error, where
  // CaptureStderr collects them.
  LinuxDialogs dialogs(loop, false);
  testing::internal::CaptureStderr();
  dialogs.error_box("Tumblewisp 启动失败", "启动失败:no display");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tumblewisp 启动失败"), std::string::npos);
  EXPECT_NE(err.find("启动失败:no display"), std::string::npos);
}

}  // namespace
