#include "lib/links.hpp"

#include "shell/app.hpp"

#include <atomic>

namespace tw::core::links {

namespace {
// Stand-in state until the pointer subsystem owns the blanked flag.
std::atomic<bool> g_blanked{false};
}  // namespace

void register_shortcut_runtime(shell::App&) {}
void register_pointer_state(shell::App&) {}

void handle_command(shell::App&, shell::Command command) {
  command.responder.reject("command " + command.name + " not found");
}

void on_global_shortcut(shell::App&, const platform::ShortcutKey&, platform::ShortcutState) {}

std::expected<void, std::string> load_skin_device(shell::App&) { return {}; }
std::expected<void, std::string> load_skin_catalog(shell::App&) { return {}; }
std::expected<void, std::string> start_skin_agent(shell::App&) { return {}; }
std::vector<std::pair<std::string, std::string>> skin_catalog(shell::App&) { return {}; }

void recover_cursors_at_start(shell::App&) {}

bool hide_system_cursors(shell::App& app) {
  bool ok = app.platform().cursor && app.platform().cursor->hide();
  if (ok) g_blanked = true;
  return ok;
}

void restore_system_cursors(shell::App& app) {
  if (app.platform().cursor) app.platform().cursor->restore();
  g_blanked = false;
}

bool cursors_blanked(shell::App&) { return g_blanked; }
void restore_cursors_without_lock() { g_blanked = false; }
void reset_drag_state(shell::App&) {}
void emit_selection_cleared(shell::App& app) { (void)app.emit_all("qlo:selection", nullptr); }
void resend_last_cursor(shell::App&) {}
void start_mouse_hook_thread(shell::App&) {}
void start_cursor_guard_thread(shell::App&) {}

void sync_overlays(shell::App& app) {
  platform::WindowSpec spec;
  spec.label = "overlay";
  spec.url = "index.html";
  spec.overlay = true;
  (void)app.platform().windows->create(spec);
}

void start_overlay_resync_thread(shell::App&) {}
void listen_overlay_ready(shell::App&) {}
void start_pointer_thread(shell::App&) {}
void start_presentation_watcher(shell::App&) {}

void init_shortcuts(shell::App&) {}
std::map<std::string, std::string> registered_shortcuts(shell::App&) { return {}; }
ShortcutView shortcut_view(shell::App&) { return {}; }

std::vector<std::pair<std::string, std::string>> default_shortcut_keys() {
  return {{"cycle", "KeyC"},    {"toggle_enabled", "KeyX"}, {"precision", "KeyF"},
          {"hide_real", "KeyH"}, {"spotlight", "KeyS"},      {"sel_hi", "KeyD"}};
}

void stop_shortcut_recording(shell::App&) {}

}  // namespace tw::core::links
