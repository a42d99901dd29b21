// The shortcut text syntax shared by every global-shortcut implementation:
// modifier names and one key joined by '+', e.g. "Ctrl+Alt+KeyR", "alt+ctrl+r", "F7".
#pragma once

#include "platform/platform.hpp"

#include <string_view>

namespace tw::platform {

Result<ShortcutKey> parse_shortcut_text(std::string_view text);

// The canonical text of a key: modifiers in the order Ctrl, Alt, Shift, Super, then the code.
std::string shortcut_key_text(const ShortcutKey& key);

}  // namespace tw::platform
