/*
 * Runs a test body in a forked child and collects the text it returns through a pipe. The child
 * caps its address space, runs the body, writes the whole text and leaves by _exit. Exit code 3
 * means the body threw and 4 means a write failed. The parent reads until end of file or until the
 * scaled deadline passes, kills the child if the deadline passed, and reaps it. It returns the
 * text only when end of file came and the child exited with status 0.
 */
#include "support/child.hpp"

#include "support/waits.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tw::test {

std::optional<std::string> run_in_child(const std::function<std::string()>& body, double limit_s,
                                        std::size_t memory_bytes) {
  int out[2];
  // A pipe or fork failure gives no result; the body is not run.
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(out[0]);
    // The soft and hard limits are both set, so the child cannot raise them again.
    const rlimit memory{memory_bytes, memory_bytes};
    ::setrlimit(RLIMIT_AS, &memory);
    std::string text;
    try {
      // Any exception, out-of-memory included, ends the child with code 3 and never reaches the
      // test runner.
      text = body();
    } catch (...) {
      ::_exit(3);
    }
    // write may take only part of the text, so the loop continues from done until all of it is
    // sent.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent closed its write end above, so read returns 0 once the child's copy closes at exit.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + twtest::wait_limit(limit_s);
  bool eof = false;
  while (!eof) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check instead of reading.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) eof = true;
    else text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Without end of file the child is still running or stuck, and it is killed before being reaped.
  if (!eof) ::kill(pid, SIGKILL);
  int status = 0;
  // waitpid is retried on EINTR so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!eof || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace tw::test
