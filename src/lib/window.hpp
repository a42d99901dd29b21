// The settings window, a second start of the program, and the fatal-error hook.
#pragma once

#include "platform/platform.hpp"

#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace tw::shell {
class App;
}

namespace tw::core {

// Main thread. Creates the settings window (hidden) unless it exists; a failure is logged.
bool create_settings_window(shell::App& app);
// At a login start the hidden settings window's page would load beside the overlays' pages in
// the web process they share, and delay the first cursor: it is created once a cursor is on
// screen (the caller's part) or 10 s after the start, whichever comes first, and at
// once when it is to be shown.
void create_settings_window_later(shell::App& app);
// Creates the window first where it does not exist yet.
void show_settings_window(shell::App& app);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_settings_window_event(shell::App& app, platform::WindowEvent& event);

// A failure no thread can recover from: where it happened and, when there is one, its message.
struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;
};

// "panicked at FILE:LINE:COLUMN", then ":\n" and the message when there is one.
std::string panic_description(const PanicInfo& info);

// Gives the mouse back (without the cursor lock), logs "[panic] …" and passes the failure on
// to the hook that was in place before.
void panic_hook(const PanicInfo& info);

// Installs panic_hook as the terminate handler, keeping the previous one to chain to.
void install_panic_hook();

// The explicit fatal path: runs the hook for this place and message, then ends the process.
[[noreturn]] void fatal_error(const std::string& message,
                              std::source_location where = std::source_location::current());

}  // namespace tw::core
