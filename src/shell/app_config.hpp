// The build-time configuration: literal data compiled into the executable.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
};

struct VersionResource {
  std::string company_name, file_description, file_version, product_name, product_version;
};

struct PermissionGrant {
  std::string identifier;
  std::vector<std::string> window_patterns;  // exact labels, or a prefix followed by '*'
  std::vector<std::string> commands;         // "service:command"
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  VersionResource version_resource;
  platform::WindowSpec settings_window;
  platform::WindowIcon default_window_icon;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> update_endpoints;
  std::string update_public_key;
  bool global_bridge = true;
  std::vector<PermissionGrant> grants;
};

// The program's version, as the configuration and `--version` give it.
inline constexpr std::string_view kProductVersion = "0.9.4";

// The application icon as 32 x 32 RGBA, rendered when the program is built.
inline constexpr int kDefaultWindowIconSide = 32;
extern const std::uint8_t kDefaultWindowIcon[kDefaultWindowIconSide * kDefaultWindowIconSide * 4];

// Builds the whole configuration from literal values; it cannot fail.
AppConfig generate_app_context();

// A window label matches a grant pattern: an exact label, or "prefix*" for any label that
// starts with the prefix.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether a page in window `label` may call the shell command `command` ("event:listen", ...).
// Application commands (skin_bundle, shortcut_save, ...) are outside the grant system.
bool shell_command_permitted(const AppConfig& config, std::string_view label, std::string_view command);

// The application commands: callable from any window of the application.
bool is_application_command(std::string_view command);

}  // namespace tw::shell
