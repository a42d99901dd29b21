#include "overlay/ready.hpp"

#include "lib/app_state.hpp"
#include "lib/settings.hpp"
#include "overlay/drag.hpp"
#include "overlay/overlays.hpp"
#include "shell/app.hpp"
#include "shell/payload.hpp"

namespace tw::overlay {

void on_overlay_ready(shell::App& app, const std::string& payload) {
  const std::string label = shell::read_text_argument(payload);
  const auto flags = app.state<core::AppState>().copy();
  const auto settings = app.state<core::SettingsState>().copy();
  (void)app.emit_to(label, "qlo:pack", flags.pack);
  (void)app.emit_to(label, "qlo:enabled", flags.enabled);
  (void)app.emit_to(label, "qlo:spotlight", flags.spotlight);
  (void)app.emit_to(label, "qlo:precision", flags.precision);
  (void)app.emit_to(label, "qlo:lerp", settings.lerp);
  (void)app.emit_to(label, "qlo:scale", settings.scale);
  resend_selection(app, label);
  // A pointer that rests has made no move this page could hear: without this it would show no
  // cursor until the pointer moves. The pointer loop, woken, sends its place at once.
  auto& overlays = app.state<Overlays>();
  {
    std::lock_guard lock(overlays.fresh_pages.mu);
    overlays.fresh_pages.value.push_back(label);
    overlays.any_fresh_page = true;
  }
  app.platform().pointer->wake();
}

}  // namespace tw::overlay
