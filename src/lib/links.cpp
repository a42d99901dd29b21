#include "lib/links.hpp"

#include "lib/apply.hpp"
#include "overlay/drag.hpp"
#include "overlay/overlays.hpp"
#include "overlay/pointer.hpp"
#include "shell/app.hpp"
#include "shortcuts/bindings.hpp"
#include "shortcuts/runtime.hpp"
#include "skins/agent.hpp"
#include "skins/catalog.hpp"
#include "skins/files.hpp"
#include "skins/service_client.hpp"
#include "win_native/cursor.hpp"
#include "win_native/mouse_hook.hpp"

namespace tw::core::links {

namespace {
constexpr std::size_t kWorkerStack = 2u << 20;

void spawn(shell::App& app, void (*body)(shell::App&)) {
  app.platform().process->spawn_thread([&app, body] { body(app); }, kWorkerStack);
}
}  // namespace

void register_shortcut_runtime(shell::App& app) { app.manage(std::make_unique<shortcuts::ShortcutRuntime>()); }
void register_pointer_state(shell::App& app) { overlay::manage_overlay_state(app); }

// TODO(core): hand commands to the shortcut subsystem's dispatcher once it is on main.
void handle_command(shell::App&, shell::Command command) {
  command.responder.reject("command " + command.name + " not found");
}

// TODO(core): the shortcut subsystem's key-press handler.
void on_global_shortcut(shell::App&, const platform::ShortcutKey&, platform::ShortcutState) {}

std::expected<void, std::string> load_skin_device(shell::App& app) {
  auto device = skins::load_skin_device(app);
  if (!device) return std::unexpected(device.error());
  return {};
}

std::expected<void, std::string> load_skin_catalog(shell::App& app) { return skins::load_skin_catalog(app); }

std::expected<void, std::string> start_skin_agent(shell::App& app) {
  auto client = skins::service_client();
  if (!client) return std::unexpected(client.error());
  skins::spawn_skin_agent_thread(app, std::move(*client), [&app] { refresh_ui(app); });
  return {};
}

std::vector<std::pair<std::string, std::string>> skin_catalog(shell::App& app) {
  // Nothing is installed before the catalogue is loaded at start.
  auto* catalog = app.store().try_get<skins::SkinCatalog>();
  if (!catalog) return {};
  return skins::list_skins(*catalog);
}

void recover_cursors_at_start(shell::App& app) { win_native::recover_cursors_at_start(app); }
bool hide_system_cursors(shell::App& app) { return win_native::hide_system_cursors(app); }
void restore_system_cursors(shell::App& app) { win_native::restore_system_cursors(app); }
bool cursors_blanked(shell::App&) { return win_native::cursors_blanked(); }
void restore_cursors_without_lock() { win_native::restore_cursors_without_lock(); }
void reset_drag_state(shell::App& app) { overlay::reset_drag_state(app); }
void emit_selection_cleared(shell::App& app) { overlay::emit_selection(app, nullptr); }
void resend_last_cursor(shell::App& app) { overlay::resend_last_cursor(app); }
void start_mouse_hook_thread(shell::App& app) { spawn(app, &win_native::mouse_hook_thread); }
void start_cursor_guard_thread(shell::App& app) {
  spawn(app, [](shell::App& a) { win_native::cursor_guard_thread(a); });
}
void sync_overlays(shell::App& app) { overlay::sync_overlays(app); }
void start_overlay_resync_thread(shell::App& app) {
  spawn(app, [](shell::App& a) { overlay::overlay_resync_thread(a); });
}
// TODO(core): on_overlay_ready once the overlay subsystem defines it.
void listen_overlay_ready(shell::App&) {}
void start_pointer_thread(shell::App& app) {
  spawn(app, [](shell::App& a) { overlay::pointer_thread(a); });
}
// TODO(core): presentation_watch_thread once the pointer subsystem defines it.
void start_presentation_watcher(shell::App&) {}

// TODO(core): the shortcut subsystem's start step.
void init_shortcuts(shell::App&) {}

std::map<std::string, std::string> registered_shortcuts(shell::App& app) {
  auto* rt = app.store().try_get<shortcuts::ShortcutRuntime>();
  if (!rt) return {};
  std::lock_guard lock(rt->mu);
  return rt->registered;
}

ShortcutView shortcut_view(shell::App& app) {
  auto* rt = app.store().try_get<shortcuts::ShortcutRuntime>();
  if (!rt) return {};
  std::lock_guard lock(rt->mu);
  return {rt->bindings, rt->errors};
}

std::map<std::string, std::string> default_shortcut_bindings() { return shortcuts::default_bindings(); }

// TODO(core): set_shortcut_recording(app, false) once the shortcut subsystem defines it.
void stop_shortcut_recording(shell::App&) {}

}  // namespace tw::core::links
