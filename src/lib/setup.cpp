#include "lib/setup.hpp"

#include "lib/apply.hpp"
#include "lib/deep_links.hpp"
#include "lib/links.hpp"
#include "lib/listeners.hpp"
#include "lib/log.hpp"
#include "lib/run.hpp"
#include "lib/settings.hpp"
#include "lib/snapshot.hpp"
#include "lib/tray.hpp"
#include "lib/update.hpp"
#include "lib/window.hpp"
#include "shell/app.hpp"

namespace tw::core {

std::expected<void, std::string> setup_app(shell::App& app) {
  if (auto r = links::load_skin_device(app); !r) return r;
  if (auto r = links::load_skin_catalog(app); !r) return r;
  if (auto r = links::start_skin_agent(app); !r) return r;
  links::recover_cursors_at_start(app);
  install_panic_hook();
  append_log("[start] v" + app.config().version);
  links::start_mouse_hook_thread(app);
  links::start_cursor_guard_thread(app);

  links::sync_overlays(app);
  if (!app.platform().windows->exists("overlay")) {
    end_start(app.platform(), &app, "[fatal] overlay 窗口创建失败(常见:WebKitGTK 缺失/损坏)", overlay_failure_message());
  }
  links::start_overlay_resync_thread(app);
  links::listen_overlay_ready(app);
  links::start_pointer_thread(app);

  links::init_shortcuts(app);
  if (auto r = create_tray_icon(app); !r) return r;
  links::start_presentation_watcher(app);

  auto loaded = load_settings(app);
  if (!loaded) return std::unexpected(loaded.error());
  app.state<SettingsState>().replace(*loaded);
  (void)app.emit_all("qlo:lerp", loaded->lerp);
  (void)app.emit_all("qlo:scale", loaded->scale);
  apply_preferences(app);

  handle_start_links(app);
  if (!has_autostart_arg(app.platform())) show_settings_window(app);
  register_ui_listeners(app);

  (void)app.emit_all("qlo:pack", app.state<SettingsState>().copy().pack);
  emit_state(app);
  spawn_update_check_thread(app);
  return {};
}

}  // namespace tw::core
