#include "lib/snapshot.hpp"

#include "lib/app_state.hpp"
#include "lib/links.hpp"
#include "lib/settings.hpp"
#include "lib/tray_presence.hpp"
#include "shell/app.hpp"

namespace tw::core {

nlohmann::json build_state_snapshot(shell::App& app) {
  // Each step holds only its own lock, and none while the service is asked.
  AppStateFields live = app.state<AppState>().copy();
  auto& settings = app.state<SettingsState>();
  Settings numbers = settings.copy();

  bool autostart = false;
  if (auto* service = app.platform().autostart) {
    auto answer = service->is_enabled();
    autostart = answer && *answer;
  }
  Settings preferences = settings.copy();

  nlohmann::json skins = nlohmann::json::array();
  for (auto& [id, name] : links::skin_catalog(app)) skins.push_back({id, name});

  links::ShortcutView view = links::shortcut_view(app);
  nlohmann::json defaults = links::default_shortcut_bindings();

  nlohmann::json snap = nlohmann::json::object();
  snap["enabled"] = live.enabled;
  snap["pack"] = live.pack;
  snap["hide_real"] = live.hide_real;
  snap["spotlight"] = live.spotlight;
  snap["present_auto"] = live.present_auto;
  snap["sel_hi"] = live.sel_hi;
  snap["precision"] = live.precision;
  snap["autostart"] = autostart;
  snap["lerp"] = numbers.lerp;
  snap["scale"] = numbers.scale;
  snap["preferences"] = settings_record<nlohmann::json>(preferences);
  snap["skins"] = std::move(skins);
  snap["version"] = app.config().version;
  snap["shortcuts"] = {{"bindings", nlohmann::json(view.bindings)},
                       {"errors", nlohmann::json(view.errors)},
                       {"defaults", std::move(defaults)},
                       {"mac", false}};
  // Only while it is so: the page then says how to come back to it and how to quit.
  if (tray_missing(app)) snap["tray_missing"] = true;
  return snap;
}

void emit_state(shell::App& app) { (void)app.emit_all("qlo:state", build_state_snapshot(app)); }

}  // namespace tw::core
