/*
 * Sets the live AppState switches. Each setter changes its fields under the mutex, announces the
 * change through emit_all, and rebuilds the tray menu and UI state via refresh_ui.
 * apply_preferences copies stored Settings onto these setters, and disable_effects turns them all
 * off. Where a setter calls link code while holding the AppState mutex, that mutex is taken first
 * and the link-side lock second.
 */
#include "lib/apply.hpp"

#include "lib/app_state.hpp"
#include "lib/links.hpp"
#include "lib/settings.hpp"
#include "lib/snapshot.hpp"
#include "lib/tray.hpp"
#include "shell/app.hpp"

namespace tw::core {

namespace {

// The result of emit_all is discarded.
void emit(shell::App& app, std::string_view event, const nlohmann::json& payload) {
  (void)app.emit_all(event, payload);
}

}  // namespace

void set_enabled(shell::App& app, bool on) {
  {
    auto& st = app.state<AppState>();
    std::lock_guard lock(st.mu);
    st.fields.enabled = on;
  }
  emit(app, "qlo:enabled", on);
}

void apply_preferences(shell::App& app) {
  Settings s = app.state<SettingsState>().copy();
  // Stored settings with enabled off switch every effect off and skip the rest.
  if (!s.enabled) {
    disable_effects(app);
    return;
  }
  set_enabled(app, true);
  // A stored pack that is not offered now leaves the live pack as it was.
  if (is_offered_pack(app, s.pack)) {
    {
      auto& st = app.state<AppState>();
      std::lock_guard lock(st.mu);
      st.fields.pack = s.pack;
    }
    emit(app, "qlo:pack", s.pack);
    refresh_ui(app);
  }
  set_precision(app, s.precision);
  set_hide_real(app, s.hide_real);
  // Passing false for automatic also clears spotlight_auto.
  set_spotlight(app, s.spotlight, false);
  set_present_auto(app, s.present_auto);
  set_sel_hi(app, s.sel_hi);
  links::resend_last_cursor(app);
  refresh_ui(app);
}

void disable_effects(shell::App& app) {
  set_present_auto(app, false);
  set_spotlight(app, false, false);
  set_sel_hi(app, false);
  set_hide_real(app, false);
  // Runs even when set_hide_real did nothing because hide_real was already false.
  links::restore_system_cursors(app);
  set_precision(app, false);
  {
    auto& st = app.state<AppState>();
    std::lock_guard lock(st.mu);
    st.fields.enabled = false;
  }
  links::reset_drag_state(app);
  emit(app, "qlo:enabled", false);
  links::emit_selection_cleared(app);
  refresh_ui(app);
}

void set_precision(shell::App& app, bool on) {
  {
    auto& st = app.state<AppState>();
    std::lock_guard lock(st.mu);
    st.fields.precision = on;
  }
  emit(app, "qlo:precision", on);
  refresh_ui(app);
}

void set_hide_real(shell::App& app, bool on) {
  auto& st = app.state<AppState>();
  // Turning hide_real on also turns enabled on; the event is sent only if enabled changed.
  if (on) {
    bool was_enabled;
    {
      std::lock_guard lock(st.mu);
      was_enabled = st.fields.enabled;
      st.fields.enabled = true;
    }
    if (!was_enabled) emit(app, "qlo:enabled", true);
  }
  {
    // Held across the cursor call: the order is AppState, then the system-cursor lock.
    std::lock_guard lock(st.mu);
    if (st.fields.hide_real != on) {
      st.fields.hide_real = on;
      if (on) {
        // If hiding fails, the flag returns to false, so the refresh below shows the real state.
        if (!links::hide_system_cursors(app)) st.fields.hide_real = false;
      } else {
        links::restore_system_cursors(app);
      }
    }
  }
  refresh_ui(app);
}

void set_spotlight(shell::App& app, bool on, bool automatic) {
  {
    auto& st = app.state<AppState>();
    std::lock_guard lock(st.mu);
    st.fields.spotlight = on;
    // spotlight_auto is true only for a spotlight turned on automatically; for example, turning on
    // by hand then turning present_auto off keeps the spotlight.
    st.fields.spotlight_auto = on && automatic;
  }
  emit(app, "qlo:spotlight", on);
  if (on) links::resend_last_cursor(app);
  refresh_ui(app);
}

void set_present_auto(shell::App& app, bool on) {
  bool auto_spot;
  {
    auto& st = app.state<AppState>();
    std::lock_guard lock(st.mu);
    st.fields.present_auto = on;
    auto_spot = st.fields.spotlight_auto;
  }
  // Only a spotlight turned on automatically is turned off along with present_auto.
  if (!on && auto_spot) set_spotlight(app, false, true);
  refresh_ui(app);
}

void set_sel_hi(shell::App& app, bool on) {
  {
    // Held across the drag reset and the cleared selection: AppState before the DragState lock.
    auto& st = app.state<AppState>();
    std::lock_guard lock(st.mu);
    // Only on an actual change is the drag state reset and, when turning off, the selection
    // cleared.
    if (st.fields.sel_hi != on) {
      st.fields.sel_hi = on;
      links::reset_drag_state(app);
      if (!on) links::emit_selection_cleared(app);
    }
  }
  refresh_ui(app);
}

bool is_offered_pack(shell::App& app, std::string_view id) {
  for (const auto& p : offered_packs(app)) {
    if (p.id == id) return true;
  }
  return false;
}

void refresh_ui(shell::App& app) {
  // The tray menu is rebuilt only when a tray exists; the state is emitted every time.
  if (tray_exists(app)) show_tray_menu(app, build_tray_menu(app));
  emit_state(app);
}

}  // namespace tw::core
