// The persisted preferences, their file and the one way they are changed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::shell {
class App;
}

namespace tw::core {

struct Settings {
  double lerp = 0.55;
  double scale = 1.0;
  std::string pack = "brand";
  bool enabled = true, hide_real = false, spotlight = false, present_auto = false, sel_hi = false,
       precision = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

// The shared record. `mu` guards `value` for a copy or a replacement only; `change_mu`
// serialises whole changes (copy, change, save, replace) so overlapping writers never lose one
// another's change nor leave the file different from the record.
struct SettingsState {
  std::mutex mu;
  std::mutex change_mu;
  Settings value;

  Settings copy() {
    std::lock_guard lock(mu);
    return value;
  }
  void replace(const Settings& s) {
    std::lock_guard lock(mu);
    value = s;
  }
};

std::filesystem::path settings_path(shell::App& app);

// The file form: compact JSON, the nine members in declaration order.
std::string settings_to_json(const Settings& s);

// The record as a JSON object in file order (an ordered object keeps it; a plain one sorts).
template <typename Json>
Json settings_record(const Settings& s) {
  Json j;
  j["lerp"] = s.lerp;
  j["scale"] = s.scale;
  j["pack"] = s.pack;
  j["enabled"] = s.enabled;
  j["hide_real"] = s.hide_real;
  j["spotlight"] = s.spotlight;
  j["present_auto"] = s.present_auto;
  j["sel_hi"] = s.sel_hi;
  j["precision"] = s.precision;
  return j;
}
// Reads the file text by the settings reading rules; the error is the reader's description.
std::expected<Settings, std::string> parse_settings(std::string_view text);

// Far above the 200-odd bytes the file holds; a larger one is no settings file and is not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

// Missing file: the defaults. Read failure (no regular file, larger than kMaxSettingsFileBytes,
// not UTF-8): the file's path and what is wrong with it around the system's text. Bad content:
// "设置文件无法读取：…". The file is never replaced here.
std::expected<Settings, std::string> load_settings(shell::App& app);
// Whole-file atomic save; the failure text is meant for the user.
std::expected<void, std::string> save_settings(shell::App& app, const Settings& s);

// Copy, change, save, replace, serialised with every other change. Returns the stored record,
// or the save's failure text (the shared record and the file are then unchanged).
std::expected<Settings, std::string> commit_settings(shell::App& app, const std::function<void(Settings&)>& change);
// commit_settings, then apply_preferences; a failed save goes to emit_operation_error.
bool change_settings(shell::App& app, const std::function<void(Settings&)>& change);

// Selects an (already checked) offered pack and switches the effects on, persistently.
void set_pack(shell::App& app, const std::string& id);

}  // namespace tw::core
