// Pure helpers of the desktop layer: no GTK, WebKit or X11 here, so tests need no display.
#pragma once

#include "base/private_dir.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::linux_impl {

// ---------------------------------------------------------------- shortcuts
// The shared shortcut syntax ("Ctrl+Alt+R", "alt+ctrl+KeyR", "F5"); the key comes back under its
// physical code name ("KeyR").
Result<ShortcutKey> parse_shortcut(std::string_view text);

// The keyboard's name for the physical position of a key code ("AD04" for KeyR), or null when the
// code names no key we can grab.
const char* xkb_key_name(std::string_view code);

// ---------------------------------------------------------------- desktop entries
// One Exec value: each argument quoted where the Desktop Entry rules require it, and the whole
// escaped as a string value (so a backslash in a quoted argument becomes four).
std::string desktop_exec_value(const std::vector<std::string>& argv);

// The autostart entry that starts argv at login.
std::string autostart_entry_text(const std::string& app_name, const std::vector<std::string>& argv);

// ---------------------------------------------------------------- deep links
// "tumblewisp:..." (scheme compared without case), without blanks or control characters.
bool is_scheme_url(std::string_view arg, std::string_view scheme);

// ---------------------------------------------------------------- folders
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::filesystem::path> config_base_from(const EnvLookup& env);
std::optional<std::filesystem::path> local_data_base_from(const EnvLookup& env);
std::optional<std::filesystem::path> cache_base_from(const EnvLookup& env);
std::filesystem::path temp_from(const EnvLookup& env);

using base::is_private_dir;

// ---------------------------------------------------------------- single instance messages
// Arguments and working folder of a second start, as one length-prefixed record.
std::string encode_handover(const std::vector<std::string>& argv, const std::string& cwd);
std::optional<std::pair<std::vector<std::string>, std::string>> decode_handover(std::string_view data);
inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

// ---------------------------------------------------------------- updates
struct Manifest {
  std::string version;
  std::string url;
  std::string signature;
  std::string notes;
};
// {"version": "0.9.5", "notes": "...", "url": "...", "signature": "..."}; url and signature may
// also stand under "platforms" -> "linux-x86_64".
Result<Manifest> parse_manifest(std::string_view json);

// Dotted numeric versions with an optional leading "v" and pre-release suffix; <0, 0, >0.
// Unreadable versions compare as nullopt.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

std::optional<std::string> base64_decode(std::string_view text);

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};
// The configured key: base64 of a comment line and a line of base64("Ed" + key id + key).
Result<PublicKey> parse_public_key(std::string_view text);
// The repository's test key (tests/support/keys), whose private half anyone can read: by its key
// id or its key, whatever text carried them.
bool is_repository_test_key(const PublicKey& key);
// The signature: base64 of a comment line and a line of base64("Ed" + key id + Ed25519 signature
// of the whole file).
Result<> verify_signature(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace tw::platform::linux_impl
