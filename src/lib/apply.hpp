// The one road from the stored preferences to the live effects, and the effect switches.
#pragma once

#include <string_view>

namespace tw::shell {
class App;
}

namespace tw::core {

void apply_preferences(shell::App& app);
void disable_effects(shell::App& app);

void set_enabled(shell::App& app, bool on);
void set_precision(shell::App& app, bool on);
void set_hide_real(shell::App& app, bool on);
void set_spotlight(shell::App& app, bool on, bool automatic);
void set_present_auto(shell::App& app, bool on);
void set_sel_hi(shell::App& app, bool on);

bool is_offered_pack(shell::App& app, std::string_view id);

// Rebuilds the tray menu (when the icon exists) and pushes a state snapshot.
void refresh_ui(shell::App& app);

}  // namespace tw::core
