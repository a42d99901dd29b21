// Keeps the global-shortcut service's registrations in step with ShortcutRuntime, and the
// recording mode in which the settings page captures a new combination.
#pragma once

#include "shortcuts/runtime.hpp"

#include <expected>
#include <string>

namespace tw::shell {
class App;
}

namespace tw::shortcuts {

// The start-up step: stored or default bindings, their registration and the emergency key.
// Main thread, before the tray menu is first built. Never fails: faults become `errors` entries.
std::expected<void, std::string> init_shortcuts(shell::App& app);

// Registers every bound action that is not registered yet; refusals go to `errors`.
// The caller holds runtime.mu.
void register_shortcuts(shell::App& app, ShortcutRuntime& runtime);

// Releases every registered action; on the first refusal re-registers what was released and
// fails with "暂时无法释放快捷键，请重试". The caller holds runtime.mu.
std::expected<void, std::string> unregister_shortcuts(shell::App& app, ShortcutRuntime& runtime);

// Turns the recording mode on (releasing the bindings) or off (registering them again), then
// refreshes menu and snapshot. Takes the runtime lock itself; main thread.
std::expected<void, std::string> set_shortcut_recording(shell::App& app, bool recording);

}  // namespace tw::shortcuts
