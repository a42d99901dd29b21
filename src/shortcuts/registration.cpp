/*
 * Keeps the shortcut service's registrations in line with ShortcutRuntime. init_shortcuts loads
 * the defaults or the stored file, then registers each binding and the emergency key. Recording
 * mode releases every registration, and leaving it registers them again. register_shortcuts skips
 * actions that are already registered, so it can safely repair a partial release.
 */
#include "shortcuts/registration.hpp"

#include "lib/apply.hpp"
#include "shell/app.hpp"
#include "shortcuts/bindings.hpp"
#include "shortcuts/file.hpp"

#include <vector>

namespace tw::shortcuts {

namespace {

platform::GlobalShortcuts& service(shell::App& app) { return *app.platform().shortcuts; }

}  // namespace

void register_shortcuts(shell::App& app, ShortcutRuntime& runtime) {
  // Per-action refusals are recomputed on every pass; the config and emergency errors are set only
  // at start-up and are kept.
  std::erase_if(runtime.errors, [](const auto& entry) {
    return entry.first != kConfigErrorKey && entry.first != kEmergencyErrorKey;
  });
  for (const auto& [action, text] : runtime.bindings) {
    if (text.empty() || runtime.registered.contains(action)) continue;
    if (service(app).register_shortcut(text)) {
      runtime.registered[action] = text;
    } else {
      runtime.errors[action] = std::string(kRefusedMessage);
    }
  }
}

std::expected<void, std::string> unregister_shortcuts(shell::App& app, ShortcutRuntime& runtime) {
  // The loop iterates over a copy because entries are erased along the way. On a refusal, the
  // actions already released are missing from registered, so register_shortcuts binds only those
  // again.
  const auto held = runtime.registered;
  for (const auto& [action, text] : held) {
    if (!service(app).unregister_shortcut(text)) {
      register_shortcuts(app, runtime);
      return std::unexpected(std::string(kReleaseFailedMessage));
    }
    runtime.registered.erase(action);
  }
  return {};
}

std::expected<void, std::string> init_shortcuts(shell::App& app) {
  auto& runtime = app.state<ShortcutRuntime>();
  std::lock_guard lock(runtime.mu);
  runtime.bindings = default_bindings();

  auto parse = [&app](const std::string& text) { return service(app).parse(text); };
  auto stored = read_shortcuts_file(shortcuts_path(app), parse);
  if (stored.kind == StoredBindings::Kind::valid) {
    runtime.bindings = std::move(stored.bindings);
  } else if (stored.kind == StoredBindings::Kind::invalid) {
    runtime.errors[std::string(kConfigErrorKey)] = std::string(kConfigErrorMessage);
  }

  register_shortcuts(app, runtime);

  // Never retried and never released: the mouse must stay restorable for the whole run.
  if (!service(app).register_shortcut(std::string(kEmergencyShortcut)))
    runtime.errors[std::string(kEmergencyErrorKey)] = std::string(kEmergencyErrorMessage);
  return {};
}

std::expected<void, std::string> set_shortcut_recording(shell::App& app, bool recording) {
  auto& runtime = app.state<ShortcutRuntime>();
  {
    std::lock_guard lock(runtime.mu);
    // Asking for the current mode does nothing and skips the refresh.
    if (runtime.recording == recording) return {};
    if (recording) {
      // A failed release leaves recording off and returns before the UI refresh.
      if (auto released = unregister_shortcuts(app, runtime); !released) return released;
      runtime.recording = true;
    } else {
      runtime.recording = false;
      register_shortcuts(app, runtime);
    }
  }
  core::refresh_ui(app);
  return {};
}

}  // namespace tw::shortcuts
