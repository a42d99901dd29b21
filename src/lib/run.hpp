// The program from its entry to the running event loop, and the start-failure path.
#pragma once

#include "platform/platform.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::shell {
class App;
}

namespace tw::core {

inline constexpr std::size_t kConfigThreadStack = 8u << 20;

// The executable's entry: runs the program on the given platform.
int exe_main(platform::Platform platform);
// Assembles the shell and runs its loop; the process ends inside it.
void run(platform::Platform platform);

// The shared objects and the page command dispatcher, in their fixed order.
void register_shared_objects(shell::App& app);

// What a command line answers without starting the program: the help text or the version for
// standard output (exit code 0), or for an unknown option the usage for standard error (exit
// code 2). The first option after the program's path other than `--autostart` decides; nothing
// when there is none, and the program starts (other arguments are left to the deep links).
struct CommandLineAnswer {
  std::string text;
  int exit_code = 0;
};
std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args);

// Whether any argument is exactly "--autostart".
bool has_autostart_arg(const std::vector<std::string>& args);
bool has_autostart_arg(const platform::Platform& platform);

// The modal error box of every start failure; returns once it is dismissed.
void show_startup_error(platform::Platform& platform, const std::string& message);
std::string start_failure_message(const std::string& error);
// The box text of a primary overlay that could not be created.
std::string overlay_failure_message();
// The log line and box text of a start without an X display; display: the DISPLAY variable.
std::string no_display_log_line(const std::optional<std::string>& display);
std::string no_display_message(const std::optional<std::string>& display);

// What the log says of compositing, given what was last seen (none: this is the first look) and
// what is seen now; nothing while it stays as it was, or when it is there from the start.
std::optional<std::string> compositing_log_line(std::optional<bool> before, bool now);
// Main thread: logs a start without compositing, and each time it comes or goes.
void note_compositing(shell::App& app);
// Ends a failed start: halts the app (when there is one) so that no handler acts any more,
// appends log_line, shows the box and ends the process with code 1.
[[noreturn]] void end_start(platform::Platform& platform, shell::App* app, const std::string& log_line,
                            const std::string& message);
// Logs the failure, shows the box and ends the process with code 1.
[[noreturn]] void start_failure(platform::Platform& platform, const std::string& error);  // no App yet
[[noreturn]] void start_failure(shell::App& app, const std::string& error);

// Runs fn on a fresh thread with the given stack size and waits for it; false when the thread
// cannot be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace tw::core
