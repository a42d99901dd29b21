// The skin agent thread: while skin-agent.json exists it runs one sync pass per cycle and
// reports a failed cycle to the settings window as qlo:skin_error.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "skins/service_client.hpp"

namespace tw::shell {
class App;
}

namespace tw::skins {

inline constexpr int kAgentPauseMs = 5'000;

// One cycle: test for skin-agent.json, read the credential, run the pass, report. Returns
// the text it sent as qlo:skin_error, if any.
std::optional<std::string> skin_agent_cycle(shell::App& app, ServiceClient& client,
                                            const std::function<void()>& refresh_ui);

// Runs cycles until the run is halted: the first at once, then each 5 s after the previous one ended.
void skin_agent_loop(shell::App& app, ServiceClient client, std::function<void()> refresh_ui);

// Starts the agent thread (2 MiB stack) that owns client for the rest of the run.
void spawn_skin_agent_thread(shell::App& app, ServiceClient client, std::function<void()> refresh_ui);

}  // namespace tw::skins
