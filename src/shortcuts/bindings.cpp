/*
 * Supplies the default bindings and checks a whole set of bindings against the six actions in
 * kShortcutActions. validate_bindings first requires exactly those action ids. It then parses each
 * non-empty text with the given parser and applies, in order, the key rule, the emergency-key
 * reservation and the duplicate check, stopping at the first fault.
 */
#include "shortcuts/bindings.hpp"

#include <vector>

namespace tw::shortcuts {

namespace {

constexpr std::array<std::string_view, 13> kNamedKeys = {
    "Space", "Enter", "Tab", "Backspace", "Delete", "Home", "End",
    "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};

bool is_function_key(std::string_view code) {
  // Accepts "F1" to "F24": the code must be two or three characters with no leading zero, so "F0",
  // "F05" and "F25" fail.
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F' || code[1] == '0') return false;
  int n = 0;
  for (char c : code.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 24;
}

bool needs_modifier_key(std::string_view code) {
  if (code.starts_with("Key") || code.starts_with("Digit")) return true;
  for (auto name : kNamedKeys)
    if (code == name) return true;
  return false;
}

// Shift alone does not make a letter or a named key safe to claim system-wide.
bool obeys_key_rule(const ParsedShortcut& key) {
  if (is_function_key(key.code)) return true;
  // Codes other than function keys, Key*, Digit* and the named keys are refused outright; for
  // example, "Escape" fails whatever its modifiers.
  if (!needs_modifier_key(key.code)) return false;
  constexpr auto strong = static_cast<std::uint8_t>(platform::Modifier::ctrl) |
                          static_cast<std::uint8_t>(platform::Modifier::alt) |
                          static_cast<std::uint8_t>(platform::Modifier::super);
  // "Ctrl+KeyA" passes and "Shift+KeyA" fails: only Ctrl, Alt or Super counts.
  return (key.modifiers & strong) != 0;
}

}  // namespace

Bindings default_bindings() {
  Bindings out;
  for (const auto& action : kShortcutActions)
    out.emplace(std::string(action.action_id), "Ctrl+Alt+" + std::string(action.default_code));
  return out;
}

platform::Result<ParsedShortcut> parse_with_shared_parser(const std::string& text) {
  return platform::parse_shortcut_text(text);
}

std::expected<void, std::string> validate_bindings(const Bindings& bindings, const ShortcutParser& parse) {
  // The size check plus the lookup of every id means the map holds exactly the six ids, with no
  // extras.
  if (bindings.size() != kShortcutActions.size()) return std::unexpected(std::string(kIncompleteMessage));
  for (const auto& action : kShortcutActions)
    if (!bindings.contains(std::string(action.action_id))) return std::unexpected(std::string(kIncompleteMessage));

  // If the reserved text does not parse, the reservation check is skipped.
  auto emergency = parse(std::string(kEmergencyShortcut));
  std::vector<ParsedShortcut> seen;
  for (const auto& action : kShortcutActions) {
    const std::string& text = bindings.at(std::string(action.action_id));
    // Unbound actions are skipped before the duplicate check, so any number of actions may be left
    // empty.
    if (text.empty()) continue;
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(std::string(action.label) + std::string(kUnsupportedKeySuffix));
    if (!obeys_key_rule(*parsed)) return std::unexpected(std::string(action.label) + std::string(kModifierRuleSuffix));
    if (emergency && *parsed == *emergency) return std::unexpected(std::string(kReservedMessage));
    for (const auto& earlier : seen)
      if (earlier == *parsed) return std::unexpected(std::string(action.label) + std::string(kDuplicateSuffix));
    seen.push_back(*parsed);
  }
  return {};
}

std::optional<std::string> clear_config_error(std::map<std::string, std::string>& errors) {
  auto it = errors.find(std::string(kConfigErrorKey));
  if (it == errors.end()) return std::nullopt;
  std::string message = std::move(it->second);
  errors.erase(it);
  return message;
}

}  // namespace tw::shortcuts
