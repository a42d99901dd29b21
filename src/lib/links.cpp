/*
 * Thin forwarders from the core into the pointer, overlay, cursor, skins and shortcut subsystems,
 * so each call reaches its owner from one place. Shared objects are looked up in the app's store;
 * where one may be absent, the forwarder returns an empty result or does nothing instead of
 * calling through. Background work (mouse hook, cursor guard, overlay resync, pointer,
 * presentation watcher) runs on threads the platform spawns, all with the same stack size.
 */
#include "lib/links.hpp"

#include "lib/apply.hpp"
#include "lib/run.hpp"
#include "overlay/drag.hpp"
#include "overlay/overlays.hpp"
#include "overlay/pointer.hpp"
#include "overlay/ready.hpp"
#include "shell/app.hpp"
#include "shortcuts/bindings.hpp"
#include "shortcuts/commands.hpp"
#include "shortcuts/handler.hpp"
#include "shortcuts/registration.hpp"
#include "shortcuts/runtime.hpp"
#include "skins/agent.hpp"
#include "skins/catalog.hpp"
#include "skins/files.hpp"
#include "skins/service_client.hpp"
#include "skins/sync.hpp"
#include "win_native/cursor.hpp"
#include "win_native/mouse_hook.hpp"
#include "win_native/presentation.hpp"

namespace tw::core::links {

namespace {
// 2u << 20 is 2,097,152 bytes, a 2 MiB stack for every worker thread started here.
constexpr std::size_t kWorkerStack = 2u << 20;

// The thread holds app by reference, so the App must outlive every worker; body is a plain
// function pointer, which is why the capture-free lambdas below can be passed to it.
void spawn(shell::App& app, void (*body)(shell::App&)) {
  app.platform().process->spawn_thread([&app, body] { body(app); }, kWorkerStack);
}
}  // namespace

void register_shortcut_runtime(shell::App& app) { app.manage(std::make_unique<shortcuts::ShortcutRuntime>()); }
void register_pointer_state(shell::App& app) { overlay::manage_overlay_state(app); }

void handle_command(shell::App& app, shell::Command command) { shortcuts::invoke_handler(app, std::move(command)); }

void on_global_shortcut(shell::App& app, const platform::ShortcutKey& key, platform::ShortcutState state) {
  shortcuts::on_global_shortcut(app, key, state);
}

// Only success or the error text leaves here; the loaded device value itself is dropped.
std::expected<void, std::string> load_skin_device(shell::App& app) {
  auto device = skins::load_skin_device(app);
  if (!device) return std::unexpected(device.error());
  return {};
}

std::expected<void, std::string> load_skin_catalog(shell::App& app) { return skins::load_skin_catalog(app); }

std::expected<void, std::string> start_skin_agent(shell::App& app) {
  auto client = skins::service_client();
  if (!client) return std::unexpected(client.error());
  // The agent thread gets the client and a callback that calls refresh_ui each time the agent
  // invokes it.
  skins::spawn_skin_agent_thread(app, std::move(*client), [&app] { refresh_ui(app); });
  return {};
}

void retry_failed_skins(shell::App& app) { skins::reset_sync_backoff(app); }

std::vector<std::pair<std::string, std::string>> skin_catalog(shell::App& app) {
  // Nothing is installed before the catalogue is loaded at start.
  auto* catalog = app.store().try_get<skins::SkinCatalog>();
  // Without a catalogue the list is empty rather than an error.
  if (!catalog) return {};
  return skins::list_skins(*catalog);
}

void recover_cursors_at_start(shell::App& app) { win_native::recover_cursors_at_start(app); }
bool hide_system_cursors(shell::App& app) { return win_native::hide_system_cursors(app); }
void restore_system_cursors(shell::App& app) { win_native::restore_system_cursors(app); }
bool cursors_blanked(shell::App&) { return win_native::cursors_blanked(); }
void restore_cursors_without_lock() { win_native::restore_cursors_without_lock(); }
// The pointer state exists from the start of a run; callers made outside a run (tests of one
// subsystem) may lack it, and then there is nothing to reset or re-send.
void reset_drag_state(shell::App& app) {
  if (app.store().try_get<overlay::DragState>()) overlay::reset_drag_state(app);
}
void emit_selection_cleared(shell::App& app) { overlay::emit_selection(app, nullptr); }
void resend_last_cursor(shell::App& app) {
  if (app.store().try_get<overlay::Overlays>()) overlay::resend_last_cursor(app);
}
void start_mouse_hook_thread(shell::App& app) { spawn(app, &win_native::mouse_hook_thread); }
void start_cursor_guard_thread(shell::App& app) {
  spawn(app, [](shell::App& a) { win_native::cursor_guard_thread(a); });
}
void sync_overlays(shell::App& app) { overlay::sync_overlays(app); }
void overlays_shown_changed(shell::App& app) {
  // The compositing state is noted first, then the real cursor follows whether an overlay cursor
  // is on screen.
  note_compositing(app);
  win_native::overlays_shown(app, app.platform().windows->overlay_cursor_on_screen());
}
void watch_monitor_changes(shell::App& app) { overlay::watch_monitor_changes(app); }
void start_overlay_resync_thread(shell::App& app) {
  spawn(app, [](shell::App& a) { overlay::overlay_resync_thread(a); });
}
void listen_overlay_ready(shell::App& app) {
  // The overlay's readiness payload is handed to the overlay subsystem unparsed.
  app.listen("qlo:overlay_ready", [&app](const std::string& payload) { overlay::on_overlay_ready(app, payload); });
}
void start_pointer_thread(shell::App& app) {
  spawn(app, [](shell::App& a) { overlay::pointer_thread(a); });
}
void start_presentation_watcher(shell::App& app) {
  spawn(app, [](shell::App& a) { win_native::presentation_watch_thread(a); });
}

// The result is ignored, so a failed initialisation does not stop the caller.
void init_shortcuts(shell::App& app) { (void)shortcuts::init_shortcuts(app); }

std::map<std::string, std::string> registered_shortcuts(shell::App& app) {
  auto* rt = app.store().try_get<shortcuts::ShortcutRuntime>();
  if (!rt) return {};
  // The map is copied into the return value while the runtime's mutex is held, so callers get a
  // consistent snapshot without touching the lock.
  std::lock_guard lock(rt->mu);
  return rt->registered;
}

ShortcutView shortcut_view(shell::App& app) {
  auto* rt = app.store().try_get<shortcuts::ShortcutRuntime>();
  // Before the runtime is registered both maps come back empty.
  if (!rt) return {};
  std::lock_guard lock(rt->mu);
  return {rt->bindings, rt->errors};
}

std::map<std::string, std::string> default_shortcut_bindings() { return shortcuts::default_bindings(); }

// Recording is switched off and the outcome ignored.
void stop_shortcut_recording(shell::App& app) { (void)shortcuts::set_shortcut_recording(app, false); }

}  // namespace tw::core::links
