// The core's calls into the neighbouring subsystems (pointer, skins, shortcuts), gathered in one
// place so each has a single call site to keep in step with its owner.
#pragma once

#include "platform/platform.hpp"

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tw::shell {
class App;
struct Command;
}  // namespace tw::shell

namespace tw::core::links {

// ---- shared objects and handlers registered by run
void register_shortcut_runtime(shell::App& app);
void register_pointer_state(shell::App& app);  // DragState, then Overlays
void handle_command(shell::App& app, shell::Command command);
void on_global_shortcut(shell::App& app, const platform::ShortcutKey& key, platform::ShortcutState state);

// ---- skins
std::expected<void, std::string> load_skin_device(shell::App& app);
std::expected<void, std::string> load_skin_catalog(shell::App& app);
std::expected<void, std::string> start_skin_agent(shell::App& app);  // service client + agent thread
std::vector<std::pair<std::string, std::string>> skin_catalog(shell::App& app);
// The user asked for a skin: failed skins are tried again in the next sync pass.
void retry_failed_skins(shell::App& app);

// ---- pointer, overlays, system cursor
void recover_cursors_at_start(shell::App& app);
bool hide_system_cursors(shell::App& app);
void restore_system_cursors(shell::App& app);
bool cursors_blanked(shell::App& app);
// Fatal path: gives the cursors back without taking any lock.
void restore_cursors_without_lock();
void reset_drag_state(shell::App& app);  // phase idle, then the press counter up by one
void emit_selection_cleared(shell::App& app);
void resend_last_cursor(shell::App& app);
void start_mouse_hook_thread(shell::App& app);
void start_cursor_guard_thread(shell::App& app);
void sync_overlays(shell::App& app);
// Main thread: the real cursor follows whether the overlays can be shown now.
void overlays_shown_changed(shell::App& app);
// Main thread: a monitor change the platform reports re-syncs the overlays at once.
void watch_monitor_changes(shell::App& app);
void start_overlay_resync_thread(shell::App& app);
void listen_overlay_ready(shell::App& app);
void start_pointer_thread(shell::App& app);
void start_presentation_watcher(shell::App& app);

// ---- shortcuts
void init_shortcuts(shell::App& app);
std::map<std::string, std::string> registered_shortcuts(shell::App& app);
struct ShortcutView {
  std::map<std::string, std::string> bindings, errors;
};
ShortcutView shortcut_view(shell::App& app);
std::map<std::string, std::string> default_shortcut_bindings();  // action -> "Ctrl+Alt+" key
void stop_shortcut_recording(shell::App& app);

}  // namespace tw::core::links
