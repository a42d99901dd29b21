/*
 * Binds the settings page's event names to handlers and turns their payloads into actions or
 * settings changes. Each handler reads a text or number argument, checks it against what is
 * offered or allowed, then runs a named action or changes the settings. Rejected input is either
 * dropped silently or reported through qlo:operation_error, which also brings the settings window
 * forward.
 */
#include "lib/listeners.hpp"

#include "lib/actions.hpp"
#include "lib/apply.hpp"
#include "lib/log.hpp"
#include "lib/settings.hpp"
#include "lib/snapshot.hpp"
#include "lib/window.hpp"
#include "shell/app.hpp"
#include "shell/payload.hpp"

namespace tw::core {

void emit_operation_error(shell::App& app, const std::string& message) {
  (void)app.emit_all("qlo:operation_error", message);
  show_settings_window(app);
}

void listen_ui_event(shell::App& app, const std::string& event, std::function<void(const std::string&)> handler) {
  app.listen(event, std::move(handler));
}

void register_ui_listeners(shell::App& app) {
  // The handlers capture the App by pointer, so it must live as long as the listeners do.
  shell::App* a = &app;
  listen_ui_event(app, "qlo:ui_request", [a](const std::string&) { on_ui_request(*a); });
  listen_ui_event(app, "qlo:ui_enabled", [a](const std::string&) { on_ui_enabled(*a); });
  listen_ui_event(app, "qlo:ui_pack", [a](const std::string& p) { on_ui_pack(*a, p); });
  listen_ui_event(app, "qlo:ui_use_skin", [a](const std::string& p) { on_ui_use_skin(*a, p); });
  listen_ui_event(app, "qlo:ui_toggle", [a](const std::string& p) { on_ui_toggle(*a, p); });
  listen_ui_event(app, "qlo:ui_quit", [a](const std::string&) { on_ui_quit(*a); });
  listen_ui_event(app, "qlo:ui_support", [a](const std::string&) { on_ui_support(*a); });
  // This handler needs no App, so it captures nothing.
  listen_ui_event(app, "qlo:ui_permissions", [](const std::string&) { on_ui_permissions(); });
  listen_ui_event(app, "qlo:ui_lerp", [a](const std::string& p) { on_ui_lerp(*a, p); });
  listen_ui_event(app, "qlo:ui_scale", [a](const std::string& p) { on_ui_scale(*a, p); });
}

void on_ui_request(shell::App& app) { emit_state(app); }

void on_ui_enabled(shell::App& app) { run_action(app, "toggle_enabled"); }

void on_ui_pack(shell::App& app, const std::string& payload) {
  std::string id = shell::read_text_argument(payload);
  // An id that is not currently offered is ignored without any error event.
  if (!is_offered_pack(app, id)) return;
  change_settings(app, [&](Settings& s) { s.pack = id; });
}

void on_ui_use_skin(shell::App& app, const std::string& payload) {
  std::string id = shell::read_text_argument(payload);
  // Only skin packs pass here, and choosing one also switches the effects on within the same
  // settings change.
  if (!id.starts_with("skin-") || !is_offered_pack(app, id)) return;
  change_settings(app, [&](Settings& s) {
    s.pack = id;
    s.enabled = true;
  });
}

void on_ui_toggle(shell::App& app, const std::string& payload) {
  std::string name = shell::read_text_argument(payload);
  // These five names map one to one onto action names; every other name except autostart is
  // ignored.
  if (name == "sel_hi" || name == "precision" || name == "hide_real" || name == "spotlight" || name == "present_auto") {
    run_action(app, name);
    return;
  }
  if (name != "autostart") return;
  if (auto* service = app.platform().autostart) {
    auto registered = service->is_enabled();
    // When the state cannot be read, the service is asked to enable; the results of enable and
    // disable are ignored, and emit_state then reports whatever state holds now.
    if (registered && *registered) {
      (void)service->disable();
    } else {
      (void)service->enable();
    }
  }
  emit_state(app);
}

void on_ui_quit(shell::App& app) { run_action(app, "quit"); }

void on_ui_support(shell::App& app) { open_url(app, website_url() + "/#support"); }

void on_ui_permissions() {}

namespace {

void slider(shell::App& app, const std::string& payload, double Settings::*field, double lo, double hi,
            const char* out_of_range, std::string_view event) {
  auto value = shell::read_number_argument(payload);
  if (!value) return;
  double v = *value;
  // Bounds are inclusive: for lerp, 0.15 and 1.0 pass, while 0.1 is reported as out of range.
  if (!(v >= lo && v <= hi)) {  // NaN fails too
    emit_operation_error(app, out_of_range);
    return;
  }
  // The new value is broadcast on the event only after it has been committed; a commit failure
  // sends its error text instead.
  auto done = commit_settings(app, [&](Settings& s) { s.*field = v; });
  if (!done) {
    emit_operation_error(app, done.error());
    return;
  }
  (void)app.emit_all(event, v);
}

}  // namespace

void on_ui_lerp(shell::App& app, const std::string& payload) {
  slider(app, payload, &Settings::lerp, kLerpMin, kLerpMax, "灵敏度超出允许范围", "qlo:lerp");
}

void on_ui_scale(shell::App& app, const std::string& payload) {
  slider(app, payload, &Settings::scale, kScaleMin, kScaleMax, "光标大小超出允许范围", "qlo:scale");
}

}  // namespace tw::core
