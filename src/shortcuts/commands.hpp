// The program's page commands: the skin commands go to tw::skins, the shortcut commands are here.
#pragma once

#include "shell/app.hpp"
#include "shortcuts/bindings.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tw::shortcuts {

// Answers every page command exactly once (skin_invite from a task on the asynchronous runtime).
// A name it does not serve is refused with "Command <name> not found". Main thread.
void invoke_handler(shell::App& app, shell::Command command);

// "invalid args `<key>` for command `<command>`: <detail>"
std::string argument_error(std::string_view key, std::string_view command, std::string_view detail);

// The named members of an argument object, checked for their JSON type; the error is the
// argument error text.
std::expected<bool, std::string> bool_argument(const nlohmann::json& args, std::string_view command,
                                               std::string_view key);
std::expected<Bindings, std::string> bindings_argument(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key);

// Validates, swaps the registrations, stores shortcuts.json, and puts the old set back when
// registering or storing fails. Every call that passes validation refreshes before it returns.
std::expected<void, std::string> shortcut_save(shell::App& app, const Bindings& bindings);

// The recording mode of the settings page's shortcut editor.
std::expected<void, std::string> shortcut_record(shell::App& app, bool recording);

}  // namespace tw::shortcuts
