// Checking for, offering and installing a new version.
#pragma once

#include "platform/platform.hpp"

namespace tw::shell {
class App;
}

namespace tw::core {

// One silent check five seconds from now, on its own thread (none without an updater).
void spawn_update_check_thread(shell::App& app);
// Removes what a download killed midway left beside the executable.
void remove_interrupted_download(shell::App& app);
void delayed_update_check(shell::App& app);
// Starts a check in the background and returns at once.
void start_update_check(shell::App& app, bool silent);
void run_update_check(shell::App& app, bool silent);
void on_update_answer(shell::App& app, const platform::UpdateInfo& update, bool confirmed);
void install_update(shell::App& app, const platform::UpdateInfo& update);
// What the user is told when an installation did not happen.
std::string install_failure_text(const platform::InstallError& error, const std::string& running_version);

}  // namespace tw::core
