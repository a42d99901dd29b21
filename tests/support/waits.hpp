// How long a test waits for something to come. Every limit is given as on an idle machine and
// grows with the load here, in the same way in the C++ tests, the page tests
// (tests/pages/support/waits.js) and the shell scripts (tests/support/desktop.sh).
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace twtest {

// On a busy machine (a load above the CPUs this process may use, few cores, a build beside the
// tests) the web process draws many times slower. The factor: the load per usable CPU rounded
// up, at least 2; TW_TEST_WAIT_SCALE fixes it. The load is the last minute's average or, when
// more, the tasks runnable now (the average lags a load that has just come). Read each time, so
// a wait started under load gets its room.
inline double load_scale() {
  if (const char* fixed = std::getenv("TW_TEST_WAIT_SCALE"); fixed && std::atof(fixed) > 0) return std::atof(fixed);
  cpu_set_t usable;
  double load = 0;
  if (sched_getaffinity(0, sizeof usable, &usable) != 0 || getloadavg(&load, 1) != 1) return 2;
  // /proc/loadavg: "1.00 0.50 0.25 3/200 1234", the fourth field runnable/all.
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    double avg[3];
    int runnable = 0;
    if (std::fscanf(f, "%lf %lf %lf %d/", &avg[0], &avg[1], &avg[2], &runnable) == 4) load = std::max(load, double(runnable));
    std::fclose(f);
  }
  return std::max(2.0, std::ceil(load / std::max(1, CPU_COUNT(&usable))));
}

// The factor for the limits of waits: at most ten, so that a failing wait ends.
inline double wait_scale() { return std::min(10.0, load_scale()); }

// The limit of a wait given as `seconds` on an idle machine. Only a failing wait lasts that long.
inline std::chrono::milliseconds wait_limit(double seconds) {
  return std::chrono::milliseconds(static_cast<long>(seconds * wait_scale() * 1000));
}

// Polls until the condition holds; false when it still fails after wait_limit(limit_s). Each wait
// ends as soon as what it waits for has happened.
inline bool wait_until(const std::function<bool()>& done, double limit_s = 30, int poll_ms = 20) {
  const auto end = std::chrono::steady_clock::now() + wait_limit(limit_s);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return done();
}

}  // namespace twtest
