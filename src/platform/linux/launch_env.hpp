// Programs started for the user (a link's browser, the program's own restart) get the environment
// the program was started with, not the tunings it set for its own web engine.
#pragma once

#include <string>
#include <vector>

namespace tw::platform::linux_impl {

// Sets name=value for this process and what it starts for itself (the web processes) unless the
// variable is already set; a variable this call set is remembered as the program's own.
void set_own_tuning(const char* name, const char* value);

// The variables set_own_tuning set, which programs started for the user do not get.
std::vector<std::string> own_tunings();

// The NAME=VALUE entries of `env` (null-terminated) but those of the variables in `leave_out`.
std::vector<std::string> environment_without(char** env, const std::vector<std::string>& leave_out);

}  // namespace tw::platform::linux_impl
