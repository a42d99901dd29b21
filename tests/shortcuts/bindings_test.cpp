/*
 * Checks shortcut bindings. default_bindings maps six actions onto Ctrl+Alt combinations.
 * validate_bindings checks a whole map and returns one message: first whether the map is complete,
 * then per action the allowed key forms, the reserved emergency combination and duplicates. The
 * cases fix which message wins when several apply. The parser can be passed in, and
 * clear_config_error removes only the "config" entry from an error map.
 */
#include "shortcuts/bindings.hpp"

#include <gtest/gtest.h>

namespace tw::shortcuts {
namespace {

// The shared suffix appended to an action's label when its binding breaks the modifier rule.
const std::string kRule = "：请使用 Ctrl、Alt 或 Command 等修饰键加普通按键，或 F1–F24";

// Starts from the defaults and overwrites or adds the given entries.
Bindings with(std::initializer_list<std::pair<const std::string, std::string>> changes) {
  Bindings b = default_bindings();
  for (const auto& [k, v] : changes) b[k] = v;
  return b;
}

TEST(ShortcutBindings, DefaultsAreTheTableRowsOnCtrlAlt) {
  Bindings expected = {{"cycle", "Ctrl+Alt+KeyC"},     {"toggle_enabled", "Ctrl+Alt+KeyX"},
                       {"precision", "Ctrl+Alt+KeyF"}, {"hide_real", "Ctrl+Alt+KeyH"},
                       {"spotlight", "Ctrl+Alt+KeyS"}, {"sel_hi", "Ctrl+Alt+KeyD"}};
  EXPECT_EQ(default_bindings(), expected);
  // validate_bindings returns an expected-like result; the defaults must pass.
  EXPECT_TRUE(validate_bindings(default_bindings()));
}

struct Case {
  const char* name;
  Bindings bindings;
  std::string message;  // empty: accepted
};

TEST(ShortcutBindings, ValidationMessagesInCheckingOrder) {
  // An empty text means unbound, so a map with every action unbound is still accepted.
  Bindings all_empty = default_bindings();
  for (auto& [k, v] : all_empty) v = "";
  // A missing key, an extra key or a key with different case each fail the completeness check, so
  // keys must match the action ids exactly.
  Bindings five = default_bindings();
  five.erase("sel_hi");
  Bindings seven = default_bindings();
  seven["extra"] = "";
  Bindings capital = default_bindings();
  capital.erase("cycle");
  capital["Cycle"] = "Ctrl+Alt+KeyC";

  // F-keys up to F24 are allowed alone or with Shift. Letters and Space need a modifier other than
  // Shift, and Super counts as one. Escape, Insert, numpad and punctuation keys are refused even
  // with modifiers. Ctrl+Alt+R is reserved in any spelling or order, but adding Shift frees it.
  // Malformed text gets the unsupported-key message.
  const std::vector<Case> cases = {
      {"all unbound", all_empty, ""},
      {"five actions", five, "快捷键配置不完整"},
      {"seventh key", seven, "快捷键配置不完整"},
      {"key case matters", capital, "快捷键配置不完整"},
      {"empty map", {}, "快捷键配置不完整"},
      {"duplicate names later action", with({{"precision", "alt+ctrl+c"}}), "精准模式：与其他操作的快捷键重复"},
      {"duplicate by short key form", with({{"cycle", ""}, {"sel_hi", "Ctrl+Alt+X"}}), "划词高亮：与其他操作的快捷键重复"},
      {"F5 alone", with({{"cycle", "F5"}}), ""},
      {"Shift+F5", with({{"cycle", "Shift+F5"}}), ""},
      {"Ctrl+Alt+F24", with({{"cycle", "Ctrl+Alt+F24"}}), ""},
      {"F25 never", with({{"cycle", "Ctrl+Alt+F25"}}), "切换下一套装：不支持此按键"},
      {"letter alone", with({{"toggle_enabled", "KeyA"}}), "暂停 / 恢复特效" + kRule},
      {"Shift+letter", with({{"precision", "Shift+KeyA"}}), "精准模式" + kRule},
      {"Shift+Space", with({{"hide_real", "Shift+Space"}}), "隐藏真实光标" + kRule},
      {"Super+letter", with({{"spotlight", "Super+KeyA"}}), ""},
      {"Ctrl+Shift+letter", with({{"spotlight", "Ctrl+Shift+KeyA"}}), ""},
      {"Alt+Digit", with({{"spotlight", "Alt+Digit7"}}), ""},
      {"Ctrl+ArrowLeft", with({{"spotlight", "Ctrl+ArrowLeft"}}), ""},
      {"Escape", with({{"sel_hi", "Ctrl+Alt+Escape"}}), "划词高亮" + kRule},
      {"Insert", with({{"sel_hi", "Ctrl+Alt+Insert"}}), "划词高亮" + kRule},
      {"Numpad1", with({{"sel_hi", "Ctrl+Alt+Numpad1"}}), "划词高亮" + kRule},
      {"Minus", with({{"sel_hi", "Ctrl+Alt+Minus"}}), "划词高亮" + kRule},
      {"reserved short", with({{"sel_hi", "Ctrl+Alt+R"}}), "Ctrl+Alt+R 已保留用于应急恢复鼠标"},
      {"reserved code", with({{"sel_hi", "Ctrl+Alt+KeyR"}}), "Ctrl+Alt+R 已保留用于应急恢复鼠标"},
      {"reserved lower", with({{"sel_hi", "alt+ctrl+r"}}), "Ctrl+Alt+R 已保留用于应急恢复鼠标"},
      {"one more modifier", with({{"sel_hi", "Ctrl+Alt+Shift+KeyR"}}), ""},
      {"no key", with({{"cycle", "Ctrl+Alt"}}), "切换下一套装：不支持此按键"},
      {"two keys", with({{"cycle", "Ctrl+Alt+KeyC+KeyD"}}), "切换下一套装：不支持此按键"},
      {"key not last", with({{"cycle", "KeyA+Ctrl"}}), "切换下一套装：不支持此按键"},
      {"empty part", with({{"cycle", "Ctrl++KeyA"}}), "切换下一套装：不支持此按键"},
      {"a blank", with({{"cycle", " "}}), "切换下一套装：不支持此按键"},
      {"unknown name", with({{"cycle", "Ctrl+Alt+Banana"}}), "切换下一套装：不支持此按键"},
      {"first action decides", with({{"cycle", "KeyA"}, {"toggle_enabled", "Ctrl+Alt+R"}}), "切换下一套装" + kRule},
      {"table order, not key order", with({{"hide_real", "KeyA+"}, {"precision", "KeyA"}}), "精准模式" + kRule},
      {"rule before reserved", with({{"cycle", "Shift+KeyR"}}), "切换下一套装" + kRule},
      {"reserved before duplicate", with({{"cycle", "Ctrl+Alt+KeyR"}, {"sel_hi", "Ctrl+Alt+KeyR"}}),
       "Ctrl+Alt+R 已保留用于应急恢复鼠标"},
  };
  for (const auto& c : cases) {
    auto result = validate_bindings(c.bindings);
    if (c.message.empty()) {
      // error() is read only when the result failed, so a wrongly refused case prints its message.
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    } else {
      // ASSERT ends the whole test at the first case that is wrongly accepted, before error()
      // would be read.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
  }
}

TEST(ShortcutBindings, ChecksUseTheGivenParser) {
  // A service that knows only F-keys: every other text is a parse failure.
  ShortcutParser only_f = [](const std::string& text) -> platform::Result<ParsedShortcut> {
    // The stub parser accepts only texts that start with "F" and returns ParsedShortcut{0, text}.
    if (text.starts_with("F")) return ParsedShortcut{0, text};
    return std::unexpected("no");
  };
  // None of the Ctrl+Alt defaults parse with this parser, so the first action in table order gets
  // the unsupported-key message.
  auto result = validate_bindings(default_bindings(), only_f);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "切换下一套装：不支持此按键");
}

TEST(ShortcutBindings, ClearConfigErrorRemovesOnlyConfig) {
  std::map<std::string, std::string> errors = {{"config", "c"}, {"emergency", "e"}, {"cycle", "x"}};
  // The "config" message is returned once and removed, and the other entries stay.
  EXPECT_EQ(clear_config_error(errors), "c");
  EXPECT_EQ(errors, (std::map<std::string, std::string>{{"emergency", "e"}, {"cycle", "x"}}));
  // A second call finds nothing and changes nothing.
  EXPECT_EQ(clear_config_error(errors), std::nullopt);
  EXPECT_EQ(errors.size(), 2u);
}

}  // namespace
}  // namespace tw::shortcuts
