// The one-time start routine, called on the main thread once the settings window exists.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::shell {
class App;
}

namespace tw::core {

// Deletes what saves killed before their rename left in the configuration directory: the
// temporary siblings of settings.json, skin-device.json, skin-agent.json and of the skin files
// in skins/, and shortcuts.tmp. Nothing else is touched.
void remove_save_leftovers(const std::filesystem::path& config_dir);

// Runs every start step in order; a failure carries the text for the start-failure path.
// The missing primary overlay ends the process here, with its own log line and box.
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace tw::core
