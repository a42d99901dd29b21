/*
 * Turns an action id into behaviour. Fixed ids call window, update and link code directly. Switch
 * ids flip one live flag and store the result. Ids starting with "pack:" select a pack only when
 * it is offered. Any other id does nothing.
 */
#include "lib/actions.hpp"

#include "lib/app_state.hpp"
#include "lib/apply.hpp"
#include "lib/links.hpp"
#include "lib/log.hpp"
#include "lib/settings.hpp"
#include "lib/update.hpp"
#include "lib/window.hpp"
#include "shell/app.hpp"

#ifndef TW_WEBSITE_URL
#define TW_WEBSITE_URL "https://tumblewisp.app"
#endif

namespace tw::core {

std::string website_url() { return TW_WEBSITE_URL; }

namespace {

// A switch id, its live flag and its stored field.
struct Switch {
  std::string_view id;
  bool AppStateFields::*live;
  bool Settings::*stored;
};

// Member pointers tie each switch id to its flag in the live state and its field in the stored
// settings.
constexpr Switch kSwitches[] = {
    {"toggle_enabled", &AppStateFields::enabled, &Settings::enabled},
    {"precision", &AppStateFields::precision, &Settings::precision},
    {"hide_real", &AppStateFields::hide_real, &Settings::hide_real},
    {"spotlight", &AppStateFields::spotlight, &Settings::spotlight},
    {"present_auto", &AppStateFields::present_auto, &Settings::present_auto},
    {"sel_hi", &AppStateFields::sel_hi, &Settings::sel_hi},
};

void quit(shell::App& app) {
  // Effects are turned off and the system cursors restored before the process exits.
  disable_effects(app);
  links::restore_system_cursors(app);
  app.platform().process->exit(0);
}

}  // namespace

void run_action(shell::App& app, std::string_view id) {
  if (id == "quit") return quit(app);
  if (id == "settings" || id == "sensitivity") return show_settings_window(app);
  if (id == "website") return open_url(app, website_url());
  if (id == "check_update") return start_update_check(app, false);
  if (id == "force_restore") {
    // The live flag and system cursors are restored first, then the stored setting is cleared as
    // well.
    set_hide_real(app, false);
    links::restore_system_cursors(app);
    change_settings(app, [](Settings& s) { s.hide_real = false; });
    return;
  }
  for (const Switch& sw : kSwitches) {
    if (sw.id != id) continue;
    // The new value inverts the live flag, read from a copy taken under the lock, rather than the
    // stored one.
    bool on = !(app.state<AppState>().copy().*sw.live);
    change_settings(app, [&](Settings& s) {
      // Turning any switch on also turns enabled on; turning one off leaves enabled as it is.
      if (on) s.enabled = true;
      s.*sw.stored = on;
    });
    return;
  }
  if (id.starts_with("pack:")) {
    std::string pack(id.substr(5));
    // An id that is not offered is ignored; "pack:" alone checks an empty id.
    if (!is_offered_pack(app, pack)) return;
    change_settings(app, [&](Settings& s) { s.pack = pack; });
  }
}

}  // namespace tw::core
