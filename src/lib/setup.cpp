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
#include "base/atomic_write.hpp"
#include "base/uuid.hpp"
#include "shell/app.hpp"

namespace tw::core {

void remove_save_leftovers(const std::filesystem::path& config_dir) {
  base::remove_atomic_write_leftovers(config_dir, [](std::string_view target) {
    return target == "settings.json" || target == "skin-device.json" || target == "skin-agent.json";
  });
  // Skin files are named by the canonical form of their id.
  base::remove_atomic_write_leftovers(config_dir / "skins", [](std::string_view target) {
    if (!target.ends_with(".json")) return false;
    const auto id = target.substr(0, target.size() - 5);
    auto uuid = base::parse_uuid(id);
    return uuid && base::format_uuid(*uuid) == id;
  });
  base::remove_own_file(config_dir / "shortcuts.tmp");
}

std::expected<void, std::string> setup_app(shell::App& app) {
  install_panic_hook();
  append_log("[start] v" + app.config().version);
  if (!app.platform().windows->display_open()) {
    const auto display = app.platform().env ? app.platform().env->get("DISPLAY") : std::nullopt;
    end_start(app.platform(), &app, no_display_log_line(display), no_display_message(display));
  }
  // The overlays first: loading their page starts the web process, the longest wait before the
  // first cursor, and it starts while the rest is set up. No page message is handled before this
  // function returns, so what the pages ask for (skins, settings) is ready by then.
  links::watch_monitor_changes(app);
  links::sync_overlays(app);
  if (!app.platform().windows->exists("overlay")) {
    end_start(app.platform(), &app, "[fatal] overlay 窗口创建失败(常见:WebKitGTK 缺失/损坏)", overlay_failure_message());
  }

  // Only one instance gets here, so no save of another run can be under way.
  remove_save_leftovers(app_config_dir(app));
  remove_interrupted_download(app);
  if (auto r = links::load_skin_device(app); !r) return r;
  if (auto r = links::load_skin_catalog(app); !r) return r;
  if (auto r = links::start_skin_agent(app); !r) return r;
  links::recover_cursors_at_start(app);
  links::start_mouse_hook_thread(app);
  links::start_cursor_guard_thread(app);
  links::overlays_shown_changed(app);
  // After the overlays: the first view starts the web process that the later ones share, and
  // the overlays' pages, which the first cursor waits for, are loaded before the settings page.
  if (!has_autostart_arg(app.platform()) || app.platform().windows->overlay_cursor_on_screen()) {
    if (auto made = app.platform().windows->create(app.config().settings_window); !made) {
      return std::unexpected(made.error());
    }
  } else {
    create_settings_window_later(app);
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
