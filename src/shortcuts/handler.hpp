// The one handler of every global shortcut event.
#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace tw::shell {
class App;
}

namespace tw::shortcuts {

// Presses only: the emergency key first (also while recording), then the registered actions.
void on_global_shortcut(shell::App& app, const platform::ShortcutKey& key, platform::ShortcutState state);

// The pack after current in the offered order, wrapping; a pack that is not offered counts as
// the first, so the second comes next.
std::string next_offered_pack(const std::vector<std::string>& offered_ids, const std::string& current);

// Selects and stores the next offered pack; a failed save reaches the settings page.
void cycle_pack(shell::App& app);

}  // namespace tw::shortcuts
