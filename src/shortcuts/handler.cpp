/*
 * Turns global shortcut presses into actions. The emergency shortcut is checked first, then each
 * registered text is parsed and compared under runtime.mu, and the match runs after the lock is
 * released. The action "cycle" goes to cycle_pack.
 */
#include "shortcuts/handler.hpp"

#include "lib/actions.hpp"
#include "lib/settings.hpp"
#include "lib/tray.hpp"
#include "shell/app.hpp"
#include "shortcuts/bindings.hpp"
#include "shortcuts/runtime.hpp"

#include <optional>

namespace tw::shortcuts {

// Example with offered a,b,c: current b gives c, c wraps to a, and an unknown x gives b; with only
// a offered, x gives a. An empty list keeps current.
std::string next_offered_pack(const std::vector<std::string>& offered_ids, const std::string& current) {
  if (offered_ids.empty()) return current;
  for (std::size_t i = 0; i < offered_ids.size(); ++i)
    if (offered_ids[i] == current) return offered_ids[(i + 1) % offered_ids.size()];
  return offered_ids[offered_ids.size() > 1 ? 1 : 0];
}

void cycle_pack(shell::App& app) {
  // Read outside the settings change: the list takes the skin catalogue lock.
  std::vector<std::string> ids;
  for (const auto& pack : core::offered_packs(app)) ids.push_back(pack.id);
  core::change_settings(app, [&ids](core::Settings& settings) {
    settings.pack = next_offered_pack(ids, settings.pack);
  });
}

void on_global_shortcut(shell::App& app, const platform::ShortcutKey& key, platform::ShortcutState state) {
  if (state != platform::ShortcutState::pressed) return;
  auto& service = *app.platform().shortcuts;

  if (auto emergency = service.parse(std::string(kEmergencyShortcut)); emergency && *emergency == key) {
    core::run_action(app, kEmergencyAction);
    return;
  }

  std::optional<std::string> action;
  {
    auto& runtime = app.state<ShortcutRuntime>();
    std::lock_guard lock(runtime.mu);
    // While recording, the registered map is empty, and any press other than the emergency key is
    // ignored.
    if (runtime.recording) return;
    for (const auto& [id, text] : runtime.registered) {
      auto parsed = service.parse(text);
      if (parsed && *parsed == key) {
        action = id;
        break;
      }
    }
  }
  // Running the action outside the block means neither run_action nor cycle_pack holds runtime.mu.
  if (!action) return;
  if (*action == "cycle") {
    cycle_pack(app);
  } else {
    core::run_action(app, *action);
  }
}

}  // namespace tw::shortcuts
