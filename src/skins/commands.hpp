// The skin page commands: skin_bundle and skin_board read the catalogue; skin_invite connects
// the outside assistant (settings window only) and answers with an invite code.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace tw::shell {
class App;
struct Command;
}

namespace tw::skins {

// A copy of the stored bundle under the unaltered pack id; "皮肤不存在" otherwise.
std::expected<nlohmann::json, std::string> skin_bundle(shell::App& app, const std::string& id);
// {"bundle", "id" (the stored version id), "received" (= revision), "revision"}.
std::expected<nlohmann::json, std::string> skin_board(shell::App& app, const std::string& id);

// The connection step: device credential, connect request, skin-agent.json.
std::expected<void, std::string> connect_skin_agent(shell::App& app);
// The whole body of skin_invite for a call from window_label (blocking; run it as a task).
std::expected<std::string, std::string> skin_invite(shell::App& app, const std::string& window_label);

// The dispatcher's share for skin commands: true when cmd names one of them, in which case
// the command has been taken (answered at once, or handed to a task for skin_invite).
// Arguments are decoded here; a missing or ill-typed "id" is answered with
// "invalid args `id` for command `<name>`: <detail>".
bool handle_skin_command(shell::App& app, shell::Command& cmd);

}  // namespace tw::skins
