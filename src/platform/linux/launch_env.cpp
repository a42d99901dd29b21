/*
 * Sets environment variables for this process under one mutex, remembers which ones it set, and
 * builds environment lists without them; the list only holds names set before own_tunings is
 * called.
 */
#include "platform/linux/launch_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace tw::platform::linux_impl {

namespace {
std::mutex mu;
std::vector<std::string> own;
}  // namespace

void set_own_tuning(const char* name, const char* value) {
  std::lock_guard lock(mu);
  // A variable already set is neither changed nor remembered, so its value still reaches programs
  // started for the user.
  if (std::getenv(name) != nullptr) return;
  setenv(name, value, 0);
  if (std::ranges::find(own, name) == own.end()) own.emplace_back(name);
}

std::vector<std::string> own_tunings() {
  std::lock_guard lock(mu);
  return own;
}

std::vector<std::string> environment_without(char** env, const std::vector<std::string>& leave_out) {
  std::vector<std::string> kept;
  for (char** e = env; e && *e; ++e) {
    std::string_view entry(*e);
    // An entry without '=' gives npos, so the whole entry is taken as the name.
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::ranges::find(leave_out, name) == leave_out.end()) kept.emplace_back(entry);
  }
  return kept;
}

}  // namespace tw::platform::linux_impl
