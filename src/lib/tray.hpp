// The tray icon, its menu model and the list of packs that can be worn.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {
class App;
}

namespace tw::core {

struct BuiltinPack {
  std::string_view id, emoji, name;
};
extern const BuiltinPack kBuiltinPacks[6];

struct OfferedPack {
  std::string id;
  std::string label;
  friend bool operator==(const OfferedPack&, const OfferedPack&) = default;
};

// The six built-ins, then the installed skins by pack id: also the cycle order.
std::vector<OfferedPack> offered_packs(shell::App& app);

// "Key" and "Digit" dropped, "Super" shown as "Win".
std::string shorten_shortcut(std::string text);
// The label, followed by four blanks and the shortened shortcut when the action has one registered.
std::string menu_label_with_shortcut(shell::App& app, std::string_view action_id, const std::string& label);

platform::MenuModel build_tray_menu(shell::App& app);
void on_tray_menu_event(shell::App& app, const std::string& item_id);

// The 44 x 44 RGBA icon compiled into the program.
const std::vector<std::uint8_t>& tray_icon_png();
// Decodes the whole image; returns its width and height.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> check_icon_png(const std::vector<std::uint8_t>& png);

// Creates the "main" icon with the current menu; the shell's error on failure.
std::expected<void, std::string> create_tray_icon(shell::App& app);
bool tray_exists(shell::App& app);
// Puts menu on the existing icon unless it is the one shown there: a rebuild of the tray's menu
// costs in proportion to the installed skins, and most refreshes change nothing in it.
void show_tray_menu(shell::App& app, platform::MenuModel menu);

}  // namespace tw::core
