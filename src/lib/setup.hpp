// The one-time start routine, called on the main thread once the settings window exists.
#pragma once

#include <expected>
#include <string>

namespace tw::shell {
class App;
}

namespace tw::core {

// Runs every start step in order; a failure carries the text for the start-failure path.
// The missing primary overlay ends the process here, with its own log line and box.
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace tw::core
