// A private X server (and compositing manager) for the tests that need a display.
#pragma once

// gtest first: Xlib defines None.
#include <gtest/gtest.h>

#include "support/waits.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace twtest {

// The child ends with the test process however that ends (a timeout's SIGKILL included), so no
// X server, bus or program outlives a test run. Call it from the test's main thread: the signal
// comes when the thread that forked ends.
inline void end_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
}

inline pid_t spawn(const std::vector<std::string>& argv, int keep_fd = -1) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    end_with_parent(parent);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != keep_fd) close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Runs a command to its end; true when it exited with 0.
inline bool run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Once the server is gone, connections still open (the tap source's, the per-thread ones closed
// at exit) meet a lost display: threads wait for the end, the main thread ends with the tests'
// own result. Call at the end of a test, on the main thread.
inline void end_quietly_when_the_display_goes() {
  static pid_t main_tid = gettid();
  XSetIOErrorHandler([](Display*) -> int {
    if (gettid() != main_tid) {
      for (;;) pause();
    }
    _exit(::testing::UnitTest::GetInstance()->Failed() ? 1 : 0);
  });
}

struct XServer {
  pid_t xvfb = -1;
  pid_t compositor = -1;
  pid_t wm = -1;
  std::string display;
  std::string why;  // what kept start() from starting a server

  // Starts Xvfb on a free display and points DISPLAY at it; false when Xvfb cannot start (`why`
  // says why). TW_TEST_DISPLAYS=FIRST-LAST keeps it to the first free display of that range, as
  // tests/support/desktop.sh does; unset, the server picks any free display itself. `more` goes
  // on Xvfb's command line (say -fbdir DIR).
  bool start(bool composited = true, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), more.begin(), more.end());
    const char* range = std::getenv("TW_TEST_DISPLAYS");
    bool started = false;
    if (range == nullptr || *range == '\0') {
      started = start_on("", args);
    } else {
      std::cmatch m;
      if (!std::regex_match(range, m, std::regex("([0-9]{1,6})-([0-9]{1,6})"))) {
        why = std::string("TW_TEST_DISPLAYS: want FIRST-LAST, got ") + range;
        return false;
      }
      for (int d = std::stoi(m[1].str()), last = std::stoi(m[2].str()); d <= last && !started; ++d) {
        const std::string n = std::to_string(d);
        if (access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 || access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0)
          continue;
        // Another server that takes the display first makes this one end: the next is tried.
        started = start_on(":" + n, args);
      }
      if (!started && why.empty()) why = std::string("no free X display in ") + range;
    }
    if (!started) return false;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (composited) start_compositor();
    return true;
  }

  // Callers wait for the screen to report compositing before they rely on it.
  void start_compositor() { compositor = spawn({"xcompmgr"}); }

  void stop_compositor() { stop(compositor); }

  void start_window_manager() { wm = spawn({"openbox"}); }

  ~XServer() {
    stop(wm);
    stop(compositor);
    stop(xvfb);
  }

 private:
  // Xvfb on `on` (empty: a display it picks); true once it reports that display as its own.
  bool start_on(const std::string& on, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> argv{"Xvfb"};
    if (!on.empty()) argv.push_back(on);
    argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1])});
    argv.insert(argv.end(), args.begin(), args.end());
    xvfb = spawn(argv, fds[1]);
    close(fds[1]);
    // Ends at the number's newline, or when the server ends without one.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty() || (!on.empty() && ":" + number != on)) {
      stop(xvfb);
      why = on.empty() ? "Xvfb did not start" : "";
      return false;
    }
    display = ":" + number;
    why.clear();
    return true;
  }
};

}  // namespace twtest
