/*
 * Parses shortcut text into a ShortcutKey and writes a key back as canonical text.
 * parse_shortcut_text splits the text on '+', then lowercases and trims each part. It tries each
 * part first as a modifier name (modifier_of), then as a key (key_code_of). Modifiers are ORed
 * into a bit set, and exactly one key must come last. shortcut_key_text writes the modifiers in a
 * fixed order followed by the code, so "alt+ctrl+r" becomes ctrl|alt with "KeyR" and prints back
 * as "Ctrl+Alt+KeyR".
 */
#include "platform/shortcut_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

namespace tw::platform {

namespace {

// Each byte goes through unsigned char because std::tolower needs a value representable as
// unsigned char.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects a part that is already lowercased and trimmed. Several spellings give the same bit, and
// since bits are ORed a repeated modifier such as "ctrl+control+r" is accepted.
std::optional<std::uint8_t> modifier_of(const std::string& part) {
  if (part == "ctrl" || part == "control" || part == "commandorcontrol" || part == "cmdorctrl")
    return static_cast<std::uint8_t>(Modifier::ctrl);
  if (part == "alt" || part == "option") return static_cast<std::uint8_t>(Modifier::alt);
  if (part == "shift") return static_cast<std::uint8_t>(Modifier::shift);
  if (part == "super" || part == "meta" || part == "cmd" || part == "command")
    return static_cast<std::uint8_t>(Modifier::super);
  return std::nullopt;
}

// Named keys by their code value; matched without regard to case.
constexpr std::array<std::string_view, 58> kNamedCodes = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period", "Quote",
    "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert",
    "PageDown", "PageUp", "PrintScreen", "ScrollLock", "Pause", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadMultiply",
    "NumpadSubtract", "Escape", "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute", "MediaPlayPause",
    "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "ContextMenu", "IntlBackslash", "Help"};

// Tries letters, digits, function keys, aliases and then named codes, and returns the code in its
// canonical case: "r" and "keyr" both give "KeyR", and "7" and "digit7" both give "Digit7".
std::optional<std::string> key_code_of(std::string_view part) {
  std::string l = lower(part);
  auto letter = [](char c) { return std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  if (l.size() == 1 && l[0] >= 'a' && l[0] <= 'z') return letter(l[0]);
  if (l.size() == 4 && l.starts_with("key") && l[3] >= 'a' && l[3] <= 'z') return letter(l[3]);
  if (l.size() == 1 && l[0] >= '0' && l[0] <= '9') return std::string("Digit") + l[0];
  if (l.size() == 6 && l.starts_with("digit") && l[5] >= '0' && l[5] <= '9') return std::string("Digit") + l[5];
  // Accepts one or two digits after 'f', with no leading zero: "f5" gives "F5" and "f24" is
  // allowed, but "f25" and "f05" fall through to the later checks and are not matched.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit)) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24 && l[1] != '0') return "F" + std::to_string(n);
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 7> kAliases = {{
      {"up", "ArrowUp"}, {"down", "ArrowDown"}, {"left", "ArrowLeft"}, {"right", "ArrowRight"},
      {"esc", "Escape"}, {"return", "Enter"}, {"del", "Delete"}}};
  for (auto [alias, code] : kAliases)
    if (l == alias) return std::string(code);
  // A linear, case-insensitive match against kNamedCodes, so "pagedown" gives "PageDown".
  for (auto code : kNamedCodes)
    if (lower(code) == l) return std::string(code);
  return std::nullopt;
}

}  // namespace

// Each part runs up to the next '+', and the last one runs to the end of the text. An empty part
// fails first, so "Ctrl++R", "Ctrl+" and "R+" are all refused. Any part after the key fails, e.g.
// "R+Ctrl".
Result<ShortcutKey> parse_shortcut_text(std::string_view text) {
  ShortcutKey key;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string trimmed = lower(part);
    // A part made only of spaces becomes empty here: npos erases everything, and npos + 1 wraps to
    // 0 in the next erase.
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    if (trimmed.empty()) return std::unexpected("empty part in shortcut \"" + std::string(text) + "\"");
    // Error texts quote the part as written, not its lowercased form.
    if (have_key) return std::unexpected("unexpected \"" + std::string(part) + "\" after the key");
    if (auto m = modifier_of(trimmed)) {
      key.modifiers |= *m;
    } else if (auto code = key_code_of(trimmed)) {
      key.code = *code;
      have_key = true;
    } else {
      return std::unexpected("unknown key \"" + std::string(part) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, such as "Ctrl+Alt", are refused.
  if (!have_key) return std::unexpected("shortcut \"" + std::string(text) + "\" has no key");
  return key;
}

// Because modifiers are bits, each one appears at most once in the output, whatever order or
// repetition the parsed text had.
std::string shortcut_key_text(const ShortcutKey& key) {
  std::string out;
  auto add = [&](Modifier m, const char* name) {
    if (key.modifiers & static_cast<std::uint8_t>(m)) out += std::string(name) + "+";
  };
  add(Modifier::ctrl, "Ctrl");
  add(Modifier::alt, "Alt");
  add(Modifier::shift, "Shift");
  add(Modifier::super, "Super");
  return out + key.code;
}

}  // namespace tw::platform
