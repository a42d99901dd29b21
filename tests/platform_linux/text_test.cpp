/*
 * Unit tests for the Linux platform's text helpers. They cover shortcut parsing into modifier bits
 * and physical key codes with their XKB position names, desktop-entry Exec quoting and autostart
 * text, deep-link scheme matching, and base-directory choice from environment variables. They also
 * cover the handover record round trip, version comparison, update-manifest parsing and base64
 * decoding. Each test calls the functions directly with fixed inputs, and environment lookups are
 * injected as lambdas. The tests share no state.
 */
#include "platform/linux/text.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace tw::platform;
using namespace tw::platform::linux_impl;

namespace {

// Modifier enumerators cast to their byte values, so expected masks can be built with bitwise OR
// and compared with the parser's modifiers field.
constexpr std::uint8_t C = static_cast<std::uint8_t>(Modifier::ctrl);
constexpr std::uint8_t A = static_cast<std::uint8_t>(Modifier::alt);
constexpr std::uint8_t S = static_cast<std::uint8_t>(Modifier::shift);
constexpr std::uint8_t W = static_cast<std::uint8_t>(Modifier::super);

TEST(ShortcutText, ParsesToModifiersAndPhysicalKey) {
  struct Case {
    const char* text;
    std::uint8_t mods;
    const char* code;
  };
  // The cases show that modifier names match case-insensitively and in any order, that Control is
  // accepted for Ctrl, and that a bare letter or digit becomes its KeyX or DigitN code:
  // 'alt+ctrl+r' yields C|A and KeyR.
  const Case cases[] = {
      {"Ctrl+Alt+R", C | A, "KeyR"},
      {"Ctrl+Alt+KeyR", C | A, "KeyR"},
      {"alt+ctrl+r", C | A, "KeyR"},
      {"Ctrl+Shift+Digit1", C | S, "Digit1"},
      {"Ctrl+Shift+1", C | S, "Digit1"},
      {"Alt+F5", A, "F5"},
      {"F24", 0, "F24"},
      {"Super+KeyK", W, "KeyK"},
      {"Control+Space", C, "Space"},
      {"Ctrl+Alt+ArrowUp", C | A, "ArrowUp"},
      {"Ctrl+Alt+Shift+Super+PageDown", C | A | S | W, "PageDown"},
      {"Escape", 0, "Escape"},
      {"Ctrl+Numpad7", C, "Numpad7"},
      {"Ctrl+Minus", C, "Minus"},
      {"SHIFT+keya", S, "KeyA"},
  };
  for (const Case& c : cases) {
    auto key = parse_shortcut(c.text);
    ASSERT_TRUE(key.has_value()) << c.text << ": " << key.error();
    EXPECT_EQ(key->modifiers, c.mods) << c.text;
    EXPECT_EQ(key->code, c.code) << c.text;
    // Each parsed code must also resolve to an XKB key name, so no shortcut the parser accepts
    // lacks a key position.
    EXPECT_NE(xkb_key_name(key->code), nullptr) << c.text;
  }
}

TEST(ShortcutText, RejectsMalformedTexts) {
  // Rejected shapes are empty or blank text, no key, two keys, a modifier after the key, an empty
  // part from a doubled, leading or trailing plus sign, an unknown modifier, a bare 'Key' prefix,
  // F25 beyond F24, and a multi-letter name that is not a known code.
  for (const char* text : {"", " ", "Ctrl+Alt", "Ctrl+Alt+KeyC+KeyD", "KeyA+Ctrl", "Ctrl++KeyA", "Ctrl+Alt+",
                           "+KeyA", "Ctrl+Hyper+KeyA", "Ctrl+Alt+Key", "Ctrl+Alt+F25", "Ctrl+Alt+RR"}) {
    EXPECT_FALSE(parse_shortcut(text).has_value()) << '"' << text << '"';
  }
}

TEST(ShortcutText, EveryParsableKeyHasAPosition) {
  // Named keys beyond letters, digits and function keys; each must parse on its own and resolve to
  // a position.
  for (const char* code : {"Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus",
                           "Period", "Quote", "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab",
                           "Delete", "End", "Home", "Insert", "PageDown", "PageUp", "PrintScreen", "ScrollLock",
                           "Pause", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock", "Numpad0",
                           "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual",
                           "NumpadMultiply", "NumpadSubtract", "Escape", "AudioVolumeDown", "AudioVolumeUp",
                           "AudioVolumeMute", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious",
                           "ContextMenu", "IntlBackslash", "Help"}) {
    auto key = parse_shortcut(code);
    ASSERT_TRUE(key.has_value()) << code;
    EXPECT_NE(xkb_key_name(key->code), nullptr) << code;
  }
  std::map<std::string, std::string> seen;  // no two codes share a position
  // Keying by position name means any two codes sharing a position collapse into one entry, so the
  // size would fall below 26 + 10 + 24 = 60.
  for (char c = 'A'; c <= 'Z'; ++c) seen[xkb_key_name(std::string("Key") + c)] += c;
  for (char c = '0'; c <= '9'; ++c) seen[xkb_key_name(std::string("Digit") + c)] += c;
  for (int f = 1; f <= 24; ++f) seen[xkb_key_name("F" + std::to_string(f))] += 'f';
  EXPECT_EQ(seen.size(), 26u + 10u + 24u);
  EXPECT_STREQ(xkb_key_name("KeyR"), "AD04");
  EXPECT_STREQ(xkb_key_name("Digit1"), "AE01");
  // Unknown codes give a null pointer rather than an empty name, which the non-null checks above
  // rely on.
  EXPECT_EQ(xkb_key_name("NoSuchKey"), nullptr);
}

TEST(DesktopEntry, ExecQuotesArgumentsPerTheRules) {
  struct Case {
    std::vector<std::string> argv;
    const char* exec;
  };
  // Expected values are C++ literals, so the real text has half the backslashes shown: '$', '"'
  // and '`' each end up preceded by two backslashes, and a newline becomes the two characters
  // backslash and n. Percent signs double even outside quotes, and an empty argument becomes a
  // pair of quotes.
  const Case cases[] = {
      {{"/usr/bin/tumblewisp", "--autostart"}, "/usr/bin/tumblewisp --autostart"},
      {{"/opt/My Apps/tumblewisp", "--autostart"}, "\"/opt/My Apps/tumblewisp\" --autostart"},
      // A backslash inside quotes: escaped for the quoting, then again as a string value.
      {{"/opt/a\\b/t"}, "\"/opt/a\\\\\\\\b/t\""},
      {{"/opt/$HOME/t"}, "\"/opt/\\\\$HOME/t\""},
      {{"/opt/say\"hi\"/t"}, "\"/opt/say\\\\\"hi\\\\\"/t\""},
      {{"/opt/100%/t"}, "/opt/100%%/t"},
      {{"/opt/x y/100%/t"}, "\"/opt/x y/100%%/t\""},
      {{"/opt/a`b`/t"}, "\"/opt/a\\\\`b\\\\`/t\""},
      {{"/opt/new\nline/t"}, "\"/opt/new\\nline/t\""},
      {{"/bin/t", ""}, "/bin/t \"\""},
  };
  // The first argument labels a failing case, so every case needs at least one argument.
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_value(c.argv), c.exec) << c.argv[0];
}

TEST(DesktopEntry, AutostartEntryStartsTheProgramWithItsArgument) {
  // Only these lines are checked: the group header first, then Type, Name and an Exec quoted as
  // above. Searching with surrounding newlines ensures each is a whole line.
  std::string text = autostart_entry_text("Tumblewisp", {"/opt/My Apps/tumblewisp", "--autostart"});
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Tumblewisp\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/My Apps/tumblewisp\" --autostart\n"), std::string::npos);
}

TEST(DeepLinkArgs, RecognisesLinksOfTheScheme) {
  // A match needs the scheme name in any case, a colon and at least one character after it. A
  // longer scheme starting with the name, a bare scheme and text containing a space are refused.
  EXPECT_TRUE(is_scheme_url("tumblewisp://skin/6f1c2a34-1b2c-4d3e-8f90-a1b2c3d4e5f6", "tumblewisp"));
  EXPECT_TRUE(is_scheme_url("TumbleWisp:x", "tumblewisp"));
  EXPECT_FALSE(is_scheme_url("tumblewisp:", "tumblewisp"));
  EXPECT_FALSE(is_scheme_url("tumblewispx://skin/1", "tumblewisp"));
  EXPECT_FALSE(is_scheme_url("https://example.com", "tumblewisp"));
  EXPECT_FALSE(is_scheme_url("--autostart", "tumblewisp"));
  EXPECT_FALSE(is_scheme_url("tumblewisp://skin/a b", "tumblewisp"));
}

TEST(Folders, FollowTheBaseDirectoryVariables) {
  using Env = std::map<std::string, std::string>;
  // Builds a fake environment lookup over a copied map that returns nullopt for unset names, so
  // the base-directory functions never read the process environment.
  auto with = [](Env env) {
    return [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  // The cases show that a relative or empty XDG value is ignored in favour of HOME plus the usual
  // suffix. With neither variable set there is no result, except for temp_from, which falls back
  // to /tmp.
  EXPECT_EQ(config_base_from(with({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}})), std::filesystem::path("/x/cfg"));
  EXPECT_EQ(config_base_from(with({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})), std::filesystem::path("/h/.config"));
  EXPECT_EQ(config_base_from(with({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}})), std::filesystem::path("/h/.config"));
  EXPECT_EQ(config_base_from(with({})), std::nullopt);
  EXPECT_EQ(local_data_base_from(with({{"XDG_STATE_HOME", "/s"}})), std::filesystem::path("/s"));
  EXPECT_EQ(local_data_base_from(with({{"HOME", "/h"}})), std::filesystem::path("/h/.local/state"));
  EXPECT_EQ(local_data_base_from(with({})), std::nullopt);
  EXPECT_EQ(cache_base_from(with({{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}})), std::filesystem::path("/c"));
  EXPECT_EQ(cache_base_from(with({{"XDG_CACHE_HOME", "rel"}, {"HOME", "/h"}})), std::filesystem::path("/h/.cache"));
  EXPECT_EQ(cache_base_from(with({})), std::nullopt);
  EXPECT_EQ(temp_from(with({{"TMPDIR", "/t"}})), std::filesystem::path("/t"));
  EXPECT_EQ(temp_from(with({})), std::filesystem::path("/tmp"));
}

TEST(Handover, RoundTripsAndRefusesDamagedRecords) {
  // The arguments mix a URL, non-ASCII letters, spaces and quotes, so the round trip exercises
  // escaping inside the record.
  std::vector<std::string> argv{"/usr/bin/tumblewisp", "tumblewisp://skin/x", "äöü \"q\""};
  auto back = decode_handover(encode_handover(argv, "/home/u"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, argv);
  EXPECT_EQ(back->second, "/home/u");
  // Decoding rejects non-JSON, an args value that is not an array of strings, input one byte over
  // kMaxHandoverBytes, and a record followed by a NUL and more data, preceded by a byte-order
  // mark, or followed by a second JSON value.
  EXPECT_FALSE(decode_handover("not json").has_value());
  EXPECT_FALSE(decode_handover(R"({"args":[1,2]})").has_value());
  EXPECT_FALSE(decode_handover(R"({"args":"x"})").has_value());
  EXPECT_FALSE(decode_handover(std::string(kMaxHandoverBytes + 1, ' ')).has_value());
  const std::string record = encode_handover(argv, "/home/u");
  for (const std::string& damaged : {record + std::string(1, '\0') + "x", "\xEF\xBB\xBF" + record, record + "{}"})
    EXPECT_FALSE(decode_handover(damaged).has_value()) << damaged;
}

TEST(Versions, CompareNumericallyWithPreReleasesFirst) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Missing components count as zero, a leading v and build metadata after + are ignored, and a
  // pre-release sorts before its release. Numeric tag parts compare by value despite leading zeros
  // or lengths past 64 bits, and a tag that is a prefix of a longer one sorts first.
  const Case cases[] = {{"0.9.5", "0.9.4", 1},  {"0.9.4", "0.9.4", 0},     {"0.9.10", "0.9.9", 1},
                        {"v1.0", "0.9.4", 1},   {"1.0.0-beta", "1.0.0", -1}, {"1.0", "1.0.0", 0},
                        {"0.9.3", "0.9.4", -1}, {"1.0.0+build", "1.0.0", 0},
                        // pre-release tags part by part, numbers as numbers and before words
                        {"0.9.5-rc.10", "0.9.5-rc.9", 1}, {"1.0.0-beta.11", "1.0.0-beta.2", 1},
                        {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                        {"1.0.0-1", "1.0.0-alpha", -1}, {"1.0.0-rc.010", "1.0.0-rc.9", 1},
                        {"1.0.0-rc.99999999999999999999", "1.0.0-rc.100000000000000000000", -1}};
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  // Malformed versions, such as an empty component or a word, give nullopt instead of an ordering.
  EXPECT_EQ(compare_versions("1..2", "1"), std::nullopt);
  EXPECT_EQ(compare_versions("latest", "1"), std::nullopt);
}

TEST(Manifest, ReadsFlatAndPerSystemForms) {
  // The flat form carries url and signature at the top level. The nested form takes the
  // linux-x86_64 entry under platforms, ignores the other entries and keeps the URL's case.
  auto flat = parse_manifest(R"({"version":"0.9.5","notes":"n","url":"https://h/p","signature":"s"})");
  ASSERT_TRUE(flat.has_value()) << flat.error();
  EXPECT_EQ(flat->version, "0.9.5");
  EXPECT_EQ(flat->url, "https://h/p");
  auto nested = parse_manifest(
      R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"w","signature":"ws"},"linux-x86_64":{"url":"HTTP://l","signature":"ls"}}})");
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(nested->url, "HTTP://l");
  EXPECT_EQ(nested->signature, "ls");
  // Refused inputs are a non-object, truncated JSON, a missing or non-numeric version, and a
  // platforms map without a linux-x86_64 entry. Trailing data after a NUL and a leading byte-order
  // mark are refused as in the handover decoder.
  for (const char* bad : {"[]", "{", R"({"url":"u","signature":"s"})", R"({"version":"x.y","url":"u","signature":"s"})",
                          R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"w","signature":"s"}}})"}) {
    EXPECT_FALSE(parse_manifest(bad).has_value()) << bad;
  }
  const std::string flat_text = R"({"version":"0.9.5","url":"https://h/p","signature":"s"})";
  for (const std::string& bad : {flat_text + std::string(1, '\0') + "x", "\xEF\xBB\xBF" + flat_text})
    EXPECT_FALSE(parse_manifest(bad).has_value()) << bad;
}

TEST(Base64, DecodesWithAndWithoutPadding) {
  // Padding is optional and embedded newlines are skipped. A single leftover character or a
  // character outside the alphabet makes the whole decode fail.
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(base64_decode("aGVsbG8"), "hello");
  EXPECT_EQ(base64_decode("aGVs\nbG8="), "hello");
  EXPECT_EQ(base64_decode("a"), std::nullopt);
  EXPECT_EQ(base64_decode("a*=="), std::nullopt);
}

}  // namespace
