// The state snapshot the settings page renders.
#pragma once

#include <nlohmann/json.hpp>

namespace tw::shell {
class App;
}

namespace tw::core {

nlohmann::json build_state_snapshot(shell::App& app);
// Sends a fresh snapshot as qlo:state to every window.
void emit_state(shell::App& app);

}  // namespace tw::core
