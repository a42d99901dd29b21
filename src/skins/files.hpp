// The JSON files of the skin subsystem: atomic saves, the device credential file.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>

#include "base/atomic_write.hpp"
#include "skins/version.hpp"

namespace tw::shell {
class App;
}

namespace tw::skins {

// Writes value as compact JSON (members in ascending key order) through a temporary sibling,
// flush and rename, with the settings-save messages. owner_only: the file is readable by the
// owner alone (files that hold a credential or a token).
std::expected<void, std::string> save_json_atomic(const std::filesystem::path& path, const nlohmann::json& value,
                                                  bool owner_only = false);

// Writes a skin file (version record first, then the bundle written out again); identity: the
// written file's, taken through its descriptor. One that would exceed kMaxSkinFileBytes, and so
// not be read again, is not written ("作品过大").
std::expected<void, std::string> save_skin_bundle(const std::filesystem::path& path, const Entry& entry,
                                                  base::FileIdentity* identity = nullptr);

// skin-device.json in the configuration directory.
std::filesystem::path skin_device_path(shell::App& app);

// Far above the 66 bytes of a credential file; a larger one is not read.
inline constexpr std::size_t kMaxDeviceFileBytes = 64u << 10;

// The credential stored at path: the whole file must be one JSON string (whitespace around it
// allowed). A missing file is an error like any other read failure; only a regular file of at
// most kMaxDeviceFileBytes is read.
std::expected<std::string, std::string> read_skin_device_at(const std::filesystem::path& path);
// As above, but a missing file (or folder on its path) gets a new random credential of 64
// lower-case hex digits, saved owner-only; an existing file is never rewritten. A failure names
// the file and what is wrong with it ahead of the system's or the reader's text.
std::expected<std::string, std::string> load_skin_device_at(const std::filesystem::path& path);

std::expected<std::string, std::string> read_skin_device(shell::App& app);
std::expected<std::string, std::string> load_skin_device(shell::App& app);

// Two random version-4 UUIDs as 32 lower-case hex digits each, the first drawn first.
std::string new_device_credential();

}  // namespace tw::skins
