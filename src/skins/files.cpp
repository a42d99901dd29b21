/*
 * Writes the skin subsystem's JSON files atomically and keeps the device credential file. Each
 * save goes through base::write_file_atomic with the settings-save messages; a skin file is
 * serialized first and refused when too large. The credential is read either by
 * read_skin_device_at, where a missing file is an error, or by load_skin_device_at, which under
 * device_mu reads the file or creates it on first use.
 */
#include "skins/files.hpp"

#include <mutex>

#include "base/atomic_write.hpp"
#include "base/json_write.hpp"
#include "base/uuid.hpp"
#include "lib/log.hpp"
#include "skins/catalog.hpp"

namespace tw::skins {

std::expected<void, std::string> save_json_atomic(const std::filesystem::path& path, const nlohmann::json& value,
                                                  bool owner_only) {
  return base::write_file_atomic(path, base::to_json_compact(value), base::settings_save_messages(), owner_only);
}

std::expected<void, std::string> save_skin_bundle(const std::filesystem::path& path, const Entry& entry,
                                                  base::FileIdentity* identity) {
  const std::string text = serialize_entry(entry);
  // The limit is checked on the serialized text, so a file that the folder load would refuse
  // unread is never written.
  if (text.size() > kMaxSkinFileBytes) return std::unexpected(std::string("作品过大"));
  return base::write_file_atomic(path, text, base::settings_save_messages(), false, identity);
}

std::filesystem::path skin_device_path(shell::App& app) { return core::app_config_dir(app) / "skin-device.json"; }

namespace {

// The bytes must hold one JSON string and nothing after it; either reader error comes back as its
// text.
std::expected<std::string, std::string> decode_credential(std::string_view bytes) {
  base::JsonReader r(bytes);
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error().to_string());
  if (auto f = r.finish(); !f) return std::unexpected(f.error().to_string());
  return std::move(*s);
}

// Two overlapping first uses must not each make and return a different credential.
std::mutex device_mu;

}  // namespace

std::string new_device_credential() {
  // Concatenated, the two 32-digit forms make the 64-digit credential.
  const auto first = base::random_uuid_v4();
  const auto second = base::random_uuid_v4();
  return base::format_uuid_simple(first) + base::format_uuid_simple(second);
}

std::expected<std::string, std::string> read_skin_device_at(const std::filesystem::path& path) {
  auto bytes = base::read_regular_file(path, kMaxDeviceFileBytes);
  if (!bytes) return std::unexpected(bytes.error().text());
  return decode_credential(*bytes);
}

std::expected<std::string, std::string> load_skin_device_at(const std::filesystem::path& path) {
  // Its failure stops the start: the text names the file the user has to repair or remove.
  constexpr std::string_view kind = "设备标识文件";
  // The lock covers the read, the creation and the save, so two first uses cannot both find the
  // file missing and each save a different credential.
  std::lock_guard lock(device_mu);
  auto bytes = base::read_regular_file(path, kMaxDeviceFileBytes);
  if (bytes) {
    auto credential = decode_credential(*bytes);
    if (!credential) return std::unexpected(base::stored_file_fault(kind, path, "内容格式错误", credential.error()));
    return credential;
  }
  // Only a not-found error leads to a new credential; any other read failure, such as a file too
  // large or not regular, stops here with the file named.
  if (!bytes.error().is_not_found())
    return std::unexpected(base::stored_file_fault(kind, path, base::read_failure_reason(bytes.error(), kMaxDeviceFileBytes),
                                                   bytes.error().text()));
  std::string credential = new_device_credential();
  if (auto saved = save_json_atomic(path, nlohmann::json(credential), true); !saved)
    return std::unexpected(saved.error());
  return credential;
}

std::expected<std::string, std::string> read_skin_device(shell::App& app) {
  return read_skin_device_at(skin_device_path(app));
}

std::expected<std::string, std::string> load_skin_device(shell::App& app) {
  return load_skin_device_at(skin_device_path(app));
}

}  // namespace tw::skins
