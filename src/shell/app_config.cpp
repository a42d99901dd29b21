/*
 * Assembles the program's compiled-in configuration and answers the two permission questions the
 * shell asks of it. generate_app_context fills an AppConfig from literals and macros, including
 * one grant whose command list granted_commands spells out as "service:command" strings.
 * shell_command_permitted walks every grant, matching the window label against its patterns with
 * label_matches and looking the command up in that grant's list. is_application_command checks a
 * separate fixed list that the grant check never consults.
 */
#include "shell/app_config.hpp"

#include "base/version.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#ifndef TW_UPDATE_HOST
// Used only when the build does not define the macro; the host feeds the update endpoint below.
#define TW_UPDATE_HOST "releases.tumblewisp.app"
#endif
#ifndef TW_UPDATE_PUBKEY
#define TW_UPDATE_PUBKEY ""
#endif

// This literal feeds the version fields, the embedded marker and the static_assert below, so
// changing it without kProductVersion stops the build.
#define TW_APP_VERSION "0.9.4"
static_assert(tw::shell::kProductVersion == TW_APP_VERSION, "one version for the configuration and --version");

namespace tw::shell {

namespace {

// Kept in the executable's bytes (also stripped) for the updater to read from a package.
[[gnu::used]] constexpr char kVersionMarker[] = TW_VERSION_MARKER_OPEN TW_APP_VERSION TW_VERSION_MARKER_CLOSE;

// The shell's default permission sets of the services the program registers.
std::vector<std::string> granted_commands() {
  std::vector<std::string> c;
  // Prefixes each name with its service and a colon, e.g. add("dialog", {"open"}) appends
  // "dialog:open"; shell_command_permitted compares against these whole strings.
  auto add = [&](std::string_view service, std::initializer_list<std::string_view> names) {
    for (auto n : names) c.push_back(std::string(service) + ":" + std::string(n));
  };
  add("app", {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
              "register_listener", "remove_listener"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("image", {"from_bytes", "from_path", "from_pixels", "pixels", "size"});
  add("menu", {"create", "create_default", "items", "append", "prepend", "insert", "remove", "remove_at", "get",
               "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
               "set_icon", "popup", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu", "set_as_windows_menu"});
  add("path", {"file_name", "folder_name", "extension", "is_absolute", "join", "normalize", "resolve",
               "resolve_folder"});
  add("resources", {"close"});
  add("tray", {"create", "get", "remove", "set_icon", "set_icon_template", "set_icon_with_template", "set_menu",
               "set_menu_on_left_click", "set_temp_folder", "set_title", "set_tooltip", "set_visible"});
  add("webview", {"list", "toggle_devtools", "position", "size"});
  add("window", {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                 "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                 "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
                 "title", "current_monitor", "primary_monitor", "monitor_from_point", "monitors", "cursor_position",
                 "theme", "activity_name", "scene_name", "toggle_maximize"});
  add("autostart", {"enable", "disable", "is_enabled"});
  add("dialog", {"message", "open", "save"});
  add("process", {"exit", "restart"});
  add("updater", {"check", "download", "install", "download_and_install"});
  return c;
}

}  // namespace

AppConfig generate_app_context() {
  AppConfig c;
  c.product_name = "Tumblewisp";
  c.version = TW_APP_VERSION;
  c.identifier = "com.tumblewisp.desktop";
  // Positional, in PackageInfo's field order: name, version, package_name, description, authors.
  c.package = {"Tumblewisp", TW_APP_VERSION, "tumblewisp", "Tumblewisp desktop edition", {"Tumblewisp team"}};
  // Positional, in VersionResource's order: company_name, file_description, file_version,
  // product_name, product_version.
  c.version_resource = {"tumblewisp", "Tumblewisp", TW_APP_VERSION, "Tumblewisp", TW_APP_VERSION};

  platform::WindowSpec& w = c.settings_window;
  w.label = "settings";
  w.url = "settings.html";
  w.title = "Tumblewisp 设置";
  w.width = 440;
  w.height = 740;
  w.center = true;
  w.maximizable = false;
  w.minimizable = false;
  w.visible = false;
  w.resizable = true;

  // Copies the whole 32 x 32 x 4 byte table into the icon's pixel buffer, with the side length
  // given as both width and height.
  c.default_window_icon = {kDefaultWindowIconSide, kDefaultWindowIconSide,
                           {std::begin(kDefaultWindowIcon), std::end(kDefaultWindowIcon)}};

  c.deep_link_schemes = {"tumblewisp"};
  // Adjacent literals join the scheme, the host macro and the file name into one string at compile
  // time.
  c.update_endpoints = {"https://" TW_UPDATE_HOST "/latest.json"};
  c.update_public_key = TW_UPDATE_PUBKEY;
  c.global_bridge = true;

  PermissionGrant grant;
  grant.identifier = "default";
  // "overlay" matches only itself and "overlay-*" any label starting with "overlay-", so
  // "overlay-2" is covered but "overlays" is not.
  grant.window_patterns = {"overlay", "overlay-*", "settings"};
  grant.commands = granted_commands();
  c.grants.push_back(std::move(grant));
  return c;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // A trailing '*' turns the rest into a prefix test: "overlay-*" matches "overlay-" and
  // "overlay-x", and a lone "*" matches every label. Otherwise the comparison is exact and
  // case-sensitive.
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

bool shell_command_permitted(const AppConfig& config, std::string_view label, std::string_view command) {
  for (const auto& g : config.grants) {
    // A grant applies only when one of its own patterns matches the label and its own command list
    // holds the command; a window match in one grant never lends it another grant's commands.
    bool window_ok = std::ranges::any_of(g.window_patterns, [&](const std::string& p) { return label_matches(p, label); });
    if (window_ok && std::ranges::find(g.commands, command) != g.commands.end()) return true;
  }
  return false;
}

// Fixed list compared by exact string; these names carry no service prefix, so none of them equals
// a "service:command" grant entry.
bool is_application_command(std::string_view command) {
  static constexpr std::array<std::string_view, 5> kCommands = {"skin_bundle", "skin_board", "skin_invite",
                                                                "shortcut_save", "shortcut_record"};
  return std::ranges::find(kCommands, command) != kCommands.end();
}

}  // namespace tw::shell
