// The six shortcut actions, their default keys and the rules a set of bindings must obey.
#pragma once

#include "platform/platform.hpp"
#include "platform/shortcut_text.hpp"

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shortcuts {

// Action id -> shortcut text; "" leaves the action unbound. Ordered by the key bytes.
using Bindings = std::map<std::string, std::string>;

// What the global-shortcut service's text parser makes of a shortcut text.
using ParsedShortcut = platform::ShortcutKey;
using ShortcutParser = std::function<platform::Result<ParsedShortcut>(const std::string&)>;

struct ShortcutAction {
  std::string_view action_id;
  std::string_view label;  // prefixes the validation messages
  std::string_view default_code;
};

// Checking order of validate_bindings: it decides which message wins.
inline constexpr std::array<ShortcutAction, 6> kShortcutActions = {{
    {"cycle", "切换下一套装", "KeyC"},
    {"toggle_enabled", "暂停 / 恢复特效", "KeyX"},
    {"precision", "精准模式", "KeyF"},
    {"hide_real", "隐藏真实光标", "KeyH"},
    {"spotlight", "演示模式", "KeyS"},
    {"sel_hi", "划词高亮", "KeyD"},
}};

// Restores the mouse; registered apart from the bindings and never bindable.
inline constexpr std::string_view kEmergencyShortcut = "Ctrl+Alt+R";
inline constexpr std::string_view kEmergencyAction = "force_restore";

inline constexpr std::string_view kConfigErrorKey = "config";
inline constexpr std::string_view kEmergencyErrorKey = "emergency";

inline constexpr std::string_view kIncompleteMessage = "快捷键配置不完整";
inline constexpr std::string_view kUnsupportedKeySuffix = "：不支持此按键";
inline constexpr std::string_view kModifierRuleSuffix = "：请使用 Ctrl、Alt 或 Command 等修饰键加普通按键，或 F1–F24";
inline constexpr std::string_view kReservedMessage = "Ctrl+Alt+R 已保留用于应急恢复鼠标";
inline constexpr std::string_view kDuplicateSuffix = "：与其他操作的快捷键重复";

inline constexpr std::string_view kConfigErrorMessage = "保存的快捷键配置无效，已使用默认配置";
inline constexpr std::string_view kEmergencyErrorMessage = "应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标";
inline constexpr std::string_view kRefusedMessage = "该组合键无法使用，请换一个";
inline constexpr std::string_view kReleaseFailedMessage = "暂时无法释放快捷键，请重试";
inline constexpr std::string_view kSaveFailedMessage = "保存失败，已恢复原快捷键";

// Every action on "Ctrl+Alt+" and its default key.
Bindings default_bindings();

// The platform's shared text parser, as both service implementations use it.
platform::Result<ParsedShortcut> parse_with_shared_parser(const std::string& text);

// Success, or the message of the first fault in action order. Reads only its arguments.
std::expected<void, std::string> validate_bindings(const Bindings& bindings,
                                                   const ShortcutParser& parse = parse_with_shared_parser);

// Removes the "config" entry and hands back its message; other entries stay.
std::optional<std::string> clear_config_error(std::map<std::string, std::string>& errors);

}  // namespace tw::shortcuts
