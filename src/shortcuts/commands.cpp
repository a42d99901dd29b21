/*
 * Handles the two shortcut commands a page can call and hands every other name to the skin
 * commands. invoke_handler takes typed arguments from the JSON with bool_argument or
 * bindings_argument, runs shortcut_save or shortcut_record, and answers through the command's
 * responder, resolving with null on success. shortcut_save validates with the platform service's
 * parser, then swaps the registered shortcuts under ShortcutRuntime's mutex. It writes the file
 * only after registration succeeds and goes back to the old set on failure.
 */
#include "shortcuts/commands.hpp"

#include "base/json_reader.hpp"
#include "lib/apply.hpp"
#include "shortcuts/file.hpp"
#include "shortcuts/registration.hpp"
#include "shortcuts/runtime.hpp"
#include "skins/commands.hpp"

#include <memory>

namespace tw::shortcuts {

namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object are treated like a missing key.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return argument_error(key, command,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string wrong_type(std::string_view command, std::string_view key, const nlohmann::json& value,
                       std::string_view expected) {
  return argument_error(key, command, base::invalid_type_message(base::describe_unexpected(value), expected));
}

void answer(shell::Command& command, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    command.responder.resolve(nullptr);
  } else {
    command.responder.reject(outcome.error());
  }
}

}  // namespace

std::string argument_error(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::expected<bool, std::string> bool_argument(const nlohmann::json& args, std::string_view command,
                                               std::string_view key) {
  const auto* value = member(args, key);
  if (!value) return std::unexpected(missing_key(command, key));
  if (!value->is_boolean()) return std::unexpected(wrong_type(command, key, *value, "a boolean"));
  return value->get<bool>();
}

std::expected<Bindings, std::string> bindings_argument(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key) {
  const auto* value = member(args, key);
  if (!value) return std::unexpected(missing_key(command, key));
  if (!value->is_object()) return std::unexpected(wrong_type(command, key, *value, "a map"));
  Bindings out;
  // Each value must be a string; the first one that is not rejects the whole map, and the message
  // names the outer key.
  for (const auto& [name, text] : value->items()) {
    if (!text.is_string()) return std::unexpected(wrong_type(command, key, text, "a string"));
    out[name] = text.get<std::string>();
  }
  return out;
}

std::expected<void, std::string> shortcut_record(shell::App& app, bool recording) {
  return set_shortcut_recording(app, recording);
}

std::expected<void, std::string> shortcut_save(shell::App& app, const Bindings& bindings) {
  auto parse = [&app](const std::string& text) { return app.platform().shortcuts->parse(text); };
  // Validation runs before the lock is taken, so an invalid set never touches registrations or the
  // file.
  if (auto valid = validate_bindings(bindings, parse); !valid) return valid;

  auto& runtime = app.state<ShortcutRuntime>();
  std::expected<void, std::string> outcome;
  {
    std::unique_lock lock(runtime.mu);
    const Bindings old = runtime.bindings;
    // The old set must be released before the new one is registered; if that fails, the old
    // bindings stay and the error is returned.
    if (auto released = unregister_shortcuts(app, runtime); !released) {
      outcome = released;
    } else {
      runtime.recording = false;
      runtime.bindings = bindings;
      register_shortcuts(app, runtime);

      std::optional<std::string> failure;
      for (const auto& action : kShortcutActions)
        if (runtime.errors.contains(std::string(action.action_id))) failure = std::string(kRefusedMessage);
      // The file is written only once every key has registered, so a refused set never reaches
      // disk.
      if (!failure && !write_shortcuts_file(shortcuts_path(app), runtime.bindings))
        failure = std::string(kSaveFailedMessage);

      if (!failure) {
        clear_config_error(runtime.errors);
      } else if (auto released_new = unregister_shortcuts(app, runtime); !released_new) {
        // The new set stays in force as far as it is registered; the file was never replaced.
        outcome = released_new;
      } else {
        // Both the refused case and the save-failure case go back to the old bindings and report
        // the failure's message.
        runtime.bindings = old;
        register_shortcuts(app, runtime);
        outcome = std::unexpected(*failure);
      }
    }
  }
  // Called after the lock is released, whatever the outcome.
  core::refresh_ui(app);
  return outcome;
}

void invoke_handler(shell::App& app, shell::Command command) {
  const std::string& name = command.name;
  if (name == "shortcut_save") {
    auto bindings = bindings_argument(command.args, name, "bindings");
    if (!bindings) return command.responder.reject(bindings.error());
    return answer(command, shortcut_save(app, *bindings));
  }
  if (name == "shortcut_record") {
    auto recording = bool_argument(command.args, name, "recording");
    if (!recording) return command.responder.reject(recording.error());
    return answer(command, shortcut_record(app, *recording));
  }
  // skin_invite is handed to a task on the asynchronous runtime there, which answers it.
  if (skins::handle_skin_command(app, command)) return;
  command.responder.reject("Command " + name + " not found");
}

}  // namespace tw::shortcuts
