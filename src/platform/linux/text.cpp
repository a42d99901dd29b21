/*
 * Gives the Linux platform its text-level rules: XKB names for physical keys, the Exec and file
 * text of an autostart desktop entry, the check for a scheme link, the XDG base folders read
 * through an injected environment lookup, the JSON of a single-instance handover, and the update
 * path. On that path, parse_manifest accepts a version only if compare_versions can parse it, and
 * parse_public_key and verify_signature both read their bytes through second_line_payload, which
 * takes raw or base64-wrapped text and decodes its second line with base64_decode. Every parser
 * returns an empty optional or an error on bad input and never throws for malformed data.
 */
#include "platform/linux/text.hpp"

#include "base/json_reader.hpp"
#include "base/version.hpp"
#include "platform/shortcut_text.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace tw::platform::linux_impl {

namespace {

// Casts to unsigned char before tolower so bytes above 0x7f are not passed as negative values;
// only ASCII letters change in the default locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One row of kKeys; both members point at string literals, so looked-up results stay valid for the
// whole run.
struct KeyRow {
  const char* code;
  const char* xkb;
};

// Physical key code names and the keyboard-layout names of the same positions.
constexpr KeyRow kKeys[] = {
    {"KeyA", "AC01"}, {"KeyB", "AB05"}, {"KeyC", "AB03"}, {"KeyD", "AC03"}, {"KeyE", "AD03"},
    {"KeyF", "AC04"}, {"KeyG", "AC05"}, {"KeyH", "AC06"}, {"KeyI", "AD08"}, {"KeyJ", "AC07"},
    {"KeyK", "AC08"}, {"KeyL", "AC09"}, {"KeyM", "AB07"}, {"KeyN", "AB06"}, {"KeyO", "AD09"},
    {"KeyP", "AD10"}, {"KeyQ", "AD01"}, {"KeyR", "AD04"}, {"KeyS", "AC02"}, {"KeyT", "AD05"},
    {"KeyU", "AD07"}, {"KeyV", "AB04"}, {"KeyW", "AD02"}, {"KeyX", "AB02"}, {"KeyY", "AD06"},
    {"KeyZ", "AB01"},
    {"Digit1", "AE01"}, {"Digit2", "AE02"}, {"Digit3", "AE03"}, {"Digit4", "AE04"},
    {"Digit5", "AE05"}, {"Digit6", "AE06"}, {"Digit7", "AE07"}, {"Digit8", "AE08"},
    {"Digit9", "AE09"}, {"Digit0", "AE10"},
    {"F1", "FK01"}, {"F2", "FK02"}, {"F3", "FK03"}, {"F4", "FK04"}, {"F5", "FK05"},
    {"F6", "FK06"}, {"F7", "FK07"}, {"F8", "FK08"}, {"F9", "FK09"}, {"F10", "FK10"},
    {"F11", "FK11"}, {"F12", "FK12"}, {"F13", "FK13"}, {"F14", "FK14"}, {"F15", "FK15"},
    {"F16", "FK16"}, {"F17", "FK17"}, {"F18", "FK18"}, {"F19", "FK19"}, {"F20", "FK20"},
    {"F21", "FK21"}, {"F22", "FK22"}, {"F23", "FK23"}, {"F24", "FK24"},
    {"Space", "SPCE"}, {"Enter", "RTRN"}, {"Tab", "TAB"}, {"Backspace", "BKSP"},
    {"Delete", "DELE"}, {"Home", "HOME"}, {"End", "END"}, {"PageUp", "PGUP"},
    {"PageDown", "PGDN"}, {"ArrowUp", "UP"}, {"ArrowDown", "DOWN"}, {"ArrowLeft", "LEFT"},
    {"ArrowRight", "RGHT"}, {"Escape", "ESC"}, {"Insert", "INS"}, {"PrintScreen", "PRSC"},
    {"Pause", "PAUS"}, {"ScrollLock", "SCLK"}, {"CapsLock", "CAPS"}, {"NumLock", "NMLK"},
    {"ContextMenu", "COMP"},
    {"Minus", "AE11"}, {"Equal", "AE12"}, {"Backquote", "TLDE"}, {"BracketLeft", "AD11"},
    {"BracketRight", "AD12"}, {"Backslash", "BKSL"}, {"Semicolon", "AC10"}, {"Quote", "AC11"},
    {"Comma", "AB08"}, {"Period", "AB09"}, {"Slash", "AB10"}, {"IntlBackslash", "LSGT"},
    {"Numpad0", "KP0"}, {"Numpad1", "KP1"}, {"Numpad2", "KP2"}, {"Numpad3", "KP3"},
    {"Numpad4", "KP4"}, {"Numpad5", "KP5"}, {"Numpad6", "KP6"}, {"Numpad7", "KP7"},
    {"Numpad8", "KP8"}, {"Numpad9", "KP9"}, {"NumpadAdd", "KPAD"}, {"NumpadSubtract", "KPSU"},
    {"NumpadMultiply", "KPMU"}, {"NumpadDivide", "KPDV"}, {"NumpadDecimal", "KPDL"},
    {"NumpadEnter", "KPEN"}, {"NumpadEqual", "KPEQ"}, {"Help", "HELP"},
    {"AudioVolumeDown", "VOL-"}, {"AudioVolumeUp", "VOL+"}, {"AudioVolumeMute", "MUTE"},
    {"MediaPlayPause", "I172"}, {"MediaStop", "I174"}, {"MediaTrackNext", "I171"},
    {"MediaTrackPrevious", "I173"},
};

}  // namespace

Result<ShortcutKey> parse_shortcut(std::string_view text) { return parse_shortcut_text(text); }

// A linear, case-sensitive scan of kKeys; any code not in the table gives nullptr, which callers
// must check.
const char* xkb_key_name(std::string_view code) {
  for (const KeyRow& row : kKeys) {
    if (code == row.code) return row.xkb;
  }
  return nullptr;
}

// ---------------------------------------------------------------- desktop entries

std::string desktop_exec_value(const std::vector<std::string>& argv) {
  // Any of these characters in an argument makes it double-quoted; an argument without them is
  // written bare.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string exec;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i > 0) exec += ' ';
    // An empty argument is quoted so it still counts as an argument ("" rather than nothing
    // between spaces).
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    std::string piece;
    for (char c : arg) {
      // Doubled in every argument, quoted or not, so no part of an argument is read as a field
      // code.
      if (c == '%') {
        piece += "%%";  // field codes start with a percent sign
      } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
        piece += '\\';
        piece += c;
      } else {
        piece += c;
      }
    }
    exec += quote ? "\"" + piece + "\"" : piece;
  }
  // The string-value escapes apply on top of the quoting rules.
  std::string value;
  // The second layer doubles every backslash from the first, so "a\"b" ends up as "a\\"b" in the
  // file.
  for (char c : exec) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const std::string& app_name, const std::vector<std::string>& argv) {
  std::string name;
  // Line breaks would end the Name line and let the rest act as a key of its own, so they become
  // spaces.
  for (char c : app_name) name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Exec=" + desktop_exec_value(argv) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// ---------------------------------------------------------------- deep links

bool is_scheme_url(std::string_view arg, std::string_view scheme) {
  // Needs the colon right after the scheme and at least one character after it: with scheme "tw",
  // "tw:" fails and "tw:x" passes. Scheme case is ignored, and any space, control byte or DEL
  // anywhere rejects the argument.
  if (arg.size() <= scheme.size() + 1 || arg[scheme.size()] != ':') return false;
  if (lower(arg.substr(0, scheme.size())) != lower(scheme)) return false;
  return std::none_of(arg.begin(), arg.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// ---------------------------------------------------------------- folders

namespace {
// An unset, empty or relative value counts as absent, so callers fall back to HOME or a fixed
// default.
std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  std::filesystem::path p(*v);
  if (!p.is_absolute()) return std::nullopt;  // relative values are invalid per the base-dir rules
  return p;
}
}  // namespace

std::optional<std::filesystem::path> config_base_from(const EnvLookup& env) {
  if (auto p = absolute_env(env, "XDG_CONFIG_HOME")) return p;
  if (auto home = absolute_env(env, "HOME")) return *home / ".config";
  return std::nullopt;
}

// The local data base is the state folder, not the data folder.
std::optional<std::filesystem::path> local_data_base_from(const EnvLookup& env) {
  if (auto p = absolute_env(env, "XDG_STATE_HOME")) return p;
  if (auto home = absolute_env(env, "HOME")) return *home / ".local" / "state";
  return std::nullopt;
}

std::optional<std::filesystem::path> cache_base_from(const EnvLookup& env) {
  if (auto p = absolute_env(env, "XDG_CACHE_HOME")) return p;
  if (auto home = absolute_env(env, "HOME")) return *home / ".cache";
  return std::nullopt;
}

// Never fails: any unusable TMPDIR gives /tmp.
std::filesystem::path temp_from(const EnvLookup& env) {
  if (auto p = absolute_env(env, "TMPDIR")) return *p;
  return "/tmp";
}

// ---------------------------------------------------------------- single instance messages

std::string encode_handover(const std::vector<std::string>& argv, const std::string& cwd) {
  nlohmann::json j = {{"args", argv}, {"cwd", cwd}};
  // Compact output; invalid UTF-8 in an argument is replaced rather than raising, so such an
  // argument reaches the running instance altered.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::pair<std::vector<std::string>, std::string>> decode_handover(std::string_view data) {
  // The size is checked before parsing, so an oversized message costs no JSON work.
  if (data.size() > kMaxHandoverBytes) return std::nullopt;
  auto parsed = base::parse_json_strict(data, base::default_json_depth, base::DuplicateKeys::last_wins);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  auto args_it = j.find("args");
  if (args_it == j.end() || !args_it->is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : *args_it) {
    // A single non-string element rejects the whole message, not just that element.
    if (!a.is_string()) return std::nullopt;
    args.push_back(a.get<std::string>());
  }
  std::string cwd;
  // A missing or non-string cwd gives an empty string rather than a failure; only args is
  // required.
  if (auto cwd_it = j.find("cwd"); cwd_it != j.end() && cwd_it->is_string()) cwd = cwd_it->get<std::string>();
  return std::make_pair(std::move(args), std::move(cwd));
}

// ---------------------------------------------------------------- updates

Result<Manifest> parse_manifest(std::string_view json) {
  auto parsed = base::parse_json_strict(json);
  if (!parsed) return std::unexpected("update manifest is not JSON: " + parsed.error().to_string());
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return std::unexpected("update manifest is not an object");
  auto text = [](const nlohmann::json& o, const char* k) -> std::string {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Manifest m;
  m.version = text(j, "version");
  m.notes = text(j, "notes");
  m.url = text(j, "url");
  m.signature = text(j, "signature");
  auto platforms = j.find("platforms");
  if (platforms != j.end() && platforms->is_object()) {
    // When this entry is an object, it replaces both url and signature, and a field it lacks
    // becomes empty even if the top level had one.
    auto mine = platforms->find("linux-x86_64");
    if (mine != platforms->end() && mine->is_object()) {
      m.url = text(*mine, "url");
      m.signature = text(*mine, "signature");
    }
  }
  if (m.version.empty()) return std::unexpected("update manifest has no version");
  // The version is shown in the offer: only a plain one, never the server's free text.
  if (!base::is_plain_version(m.version) || !compare_versions(m.version, "0")) {
    return std::unexpected("update manifest version is not a plain version");
  }
  if (m.url.empty() || m.signature.empty()) return std::unexpected("update manifest has no package for this system");
  if (!lower(m.url).starts_with("https://") && !lower(m.url).starts_with("http://")) {
    return std::unexpected("update package address is not http(s)");
  }
  return m;
}

namespace {

// Pre-release tags, one dot-separated part at a time: parts of digits compare as numbers ("rc.10"
// after "rc.9") and before parts with letters, which compare as text; a tag that ends where the
// other goes on comes first.
int compare_tags(std::string_view a, std::string_view b) {
  auto is_number = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto sign = [](auto d) { return d < 0 ? -1 : d > 0 ? 1 : 0; };
  while (true) {
    // When one tag runs out first, it sorts first: "rc" against "rc.1" leaves a empty and b
    // holding "1", giving 0 - 1 = -1.
    if (a.empty() || b.empty()) return sign(static_cast<int>(!a.empty()) - static_cast<int>(!b.empty()));
    std::string_view p = a.substr(0, a.find('.'));
    std::string_view q = b.substr(0, b.find('.'));
    // The min covers the last part, which has no dot after it, so the whole rest is removed.
    a.remove_prefix(std::min(a.size(), p.size() + 1));
    b.remove_prefix(std::min(b.size(), q.size() + 1));
    bool pn = is_number(p);
    bool qn = is_number(q);
    // A numeric part sorts before one containing any other character: "1" < "alpha".
    if (pn != qn) return pn ? -1 : 1;
    if (pn) {
      // Any number of digits: without leading zeros, the longer is the larger.
      p.remove_prefix(std::min(p.find_first_not_of('0'), p.size()));
      q.remove_prefix(std::min(q.find_first_not_of('0'), q.size()));
      if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
    }
    // Equal-length digit strings compare as text in the same order as their values.
    if (int c = sign(p.compare(q)); c != 0) return c;
  }
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) -> std::optional<std::pair<std::vector<long>, std::string>> {
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
    std::string pre;
    // The pre-release tag runs from '-' to the next '+'; with no '+' the length wraps to the rest
    // of the text. Anything from '+' on is dropped, so "1.2-rc.1+x" gives [1,2] and "rc.1".
    if (auto cut = v.find_first_of("-+"); cut != std::string_view::npos) {
      if (v[cut] == '-') pre = std::string(v.substr(cut + 1, v.find('+', cut) - cut - 1));
      v = v.substr(0, cut);
    }
    std::vector<long> nums;
    std::size_t start = 0;
    while (true) {
      std::size_t end = v.find('.', start);
      std::string_view part = v.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      long n = 0;
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      // Each dot part must be digits that fit a long: "1..2", "1.x" and an overflowing part each
      // make the whole version unparseable.
      if (part.empty() || ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
      nums.push_back(n);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return std::make_pair(std::move(nums), std::move(pre));
  };
  auto x = split(a);
  auto y = split(b);
  if (!x || !y) return std::nullopt;
  // Missing parts count as zero, so "1.2" equals "1.2.0" and "v1.2".
  std::size_t n = std::max(x->first.size(), y->first.size());
  for (std::size_t i = 0; i < n; ++i) {
    long p = i < x->first.size() ? x->first[i] : 0;
    long q = i < y->first.size() ? y->first[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (x->second.empty() || y->second.empty()) return x->second.empty() - y->second.empty();
  return compare_tags(x->second, y->second);
}

// Accepts the standard alphabet only; whitespace anywhere and trailing '=' are ignored.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string clean;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    clean += c;
  }
  while (!clean.empty() && clean.back() == '=') clean.pop_back();
  // Four characters carry three bytes, three carry two and two carry one; a single left-over
  // character cannot form a byte.
  if (clean.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : clean) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Each output byte is taken from the top of the bits collected so far. Bits left under 8 at
      // the end are dropped unchecked, and older bits shifting out of the 32-bit accumulator are
      // never read again.
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

namespace {

// A two-line key or signature text, given as it stands or base64-encoded as a whole; gives the
// decoded payload of its second line.
std::optional<std::string> second_line_payload(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Text with a line break is used as it stands; a single line is taken as base64 of the whole
  // two-line text.
  std::string plain;
  if (text.find('\n') != std::string_view::npos) {
    plain = std::string(text);
  } else {
    auto decoded = base64_decode(text);
    if (!decoded) return std::nullopt;
    plain = std::move(*decoded);
  }
  auto nl = plain.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  // The payload is the line after the first break, up to the next break or the end.
  std::string line = plain.substr(nl + 1);
  line = line.substr(0, line.find('\n'));
  return base64_decode(line);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto payload = second_line_payload(text);
  // 42 bytes: a two-byte "Ed" tag, an 8-byte key id at offset 2 and a 32-byte public key at offset
  // 10.
  if (!payload || payload->size() != 42 || payload->compare(0, 2, "Ed") != 0) {
    return std::unexpected("the update public key is malformed");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), payload->data() + 2, 8);
  std::memcpy(key.key.data(), payload->data() + 10, 32);
  return key;
}

bool is_repository_test_key(const PublicKey& key) {
  static constexpr std::array<std::uint8_t, 8> kTestKeyId = {0x54, 0x71, 0xae, 0x54, 0xa0, 0xc5, 0xcc, 0xc5};
  static constexpr std::array<std::uint8_t, 32> kTestKey = {
      0xb6, 0xd5, 0xd6, 0xfa, 0x70, 0x90, 0xc3, 0x4c, 0xa5, 0xd3, 0x77, 0x63, 0x4b, 0x35, 0x7c, 0xd9,
      0x5f, 0x94, 0x0a, 0x6f, 0xa2, 0x91, 0x71, 0x1e, 0x69, 0x7b, 0xa0, 0xa1, 0x3f, 0xf0, 0xba, 0x37};
  // Either part alone matching is enough, so a key that reuses only this id or only these key
  // bytes still counts.
  return key.key_id == kTestKeyId || key.key == kTestKey;
}

Result<> verify_signature(const PublicKey& key, std::string_view signature_text, std::string_view data) {
  auto payload = second_line_payload(signature_text);
  // 74 bytes: the "Ed" tag, the 8-byte key id at offset 2 and a 64-byte Ed25519 signature at
  // offset 10.
  if (!payload || payload->size() != 74 || payload->compare(0, 2, "Ed") != 0) {
    return std::unexpected("the update signature is malformed");
  }
  // A signature made with a different key is rejected by its id before any cryptographic work.
  if (std::memcmp(payload->data() + 2, key.key_id.data(), 8) != 0) {
    return std::unexpected("the update was signed with another key");
  }
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size());
  if (pkey == nullptr) return std::unexpected("the update public key is unusable");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, so the init gets null for it and the one-shot
  // EVP_DigestVerify checks the whole data at once; a failed context allocation makes ok false.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(payload->data() + 10), 64,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  // Both frees run whatever the outcome, and before the result is returned, so no path leaks the
  // key or the context.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (!ok) return std::unexpected("the update signature does not match");
  return {};
}

}  // namespace tw::platform::linux_impl
