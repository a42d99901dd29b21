// The native side of the settings page's events, and the report of a failed user operation.
#pragma once

#include <functional>
#include <string>

namespace tw::shell {
class App;
}

namespace tw::core {

inline constexpr double kLerpMin = 0.15, kLerpMax = 1.0;
inline constexpr double kScaleMin = 0.5, kScaleMax = 2.5;

// Sends qlo:operation_error with the text to every window, then brings the settings window forward.
void emit_operation_error(shell::App& app, const std::string& message);

void listen_ui_event(shell::App& app, const std::string& event, std::function<void(const std::string& payload)> handler);
// The ten settings page listeners, in their registration order.
void register_ui_listeners(shell::App& app);

void on_ui_request(shell::App& app);
void on_ui_enabled(shell::App& app);
void on_ui_pack(shell::App& app, const std::string& payload);
void on_ui_use_skin(shell::App& app, const std::string& payload);
void on_ui_toggle(shell::App& app, const std::string& payload);
void on_ui_quit(shell::App& app);
void on_ui_support(shell::App& app);
void on_ui_permissions();
void on_ui_lerp(shell::App& app, const std::string& payload);
void on_ui_scale(shell::App& app, const std::string& payload);

}  // namespace tw::core
