/*
 * Reads, writes and changes the persisted preferences. The file is compact JSON from
 * settings_record, with the members in declaration order. Reading accepts either an object keyed
 * by the nine member names or an array of them in that order, and starts from the defaults, so a
 * member the text omits keeps its default value. load_settings turns a missing file into the
 * defaults and other faults into text for the user. commit_settings is the single change path: it
 * saves the file before it replaces the shared SettingsState, and change_settings adds error
 * reporting and apply_preferences on top.
 */
#include "lib/settings.hpp"

#include "lib/apply.hpp"
#include "lib/listeners.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"

#include "base/atomic_write.hpp"
#include "base/json_reader.hpp"
#include "base/json_write.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace tw::core {

Settings default_settings() { return Settings{}; }

std::filesystem::path settings_path(shell::App& app) { return app_config_dir(app) / "settings.json"; }

std::string settings_to_json(const Settings& s) {
  return base::to_json_compact(settings_record<nlohmann::ordered_json>(s));
}

namespace {

// Member names by index: 0 and 1 are the numbers, 2 is the pack and 3 to 8 are the switches.
// read_field and switch_field depend on this order, and the array form reads its elements in it.
constexpr std::array<std::string_view, 9> kFields = {"lerp",      "scale",        "pack",   "enabled",  "hide_real",
                                                     "spotlight", "present_auto", "sel_hi", "precision"};

// Maps indexes 3 to 8 to their boolean members; for example, index 5, "spotlight", gives
// &s.spotlight.
bool* switch_field(Settings& s, std::size_t index) {
  switch (index) {
    case 3: return &s.enabled;
    case 4: return &s.hide_real;
    case 5: return &s.spotlight;
    case 6: return &s.present_auto;
    case 7: return &s.sel_hi;
    case 8: return &s.precision;
    default: return nullptr;
  }
}

// Reads the value for kFields[index] at the reader's current position, using the read call for
// that member's type. On a type mismatch it returns the reader's error and leaves the member as it
// was.
std::expected<void, base::JsonError> read_field(base::JsonReader& r, Settings& s, std::size_t index) {
  if (index < 2) {
    auto v = r.read_f64("f64");
    if (!v) return std::unexpected(v.error());
    (index == 0 ? s.lerp : s.scale) = *v;
  } else if (index == 2) {
    auto v = r.read_string("a string");
    if (!v) return std::unexpected(v.error());
    s.pack = std::move(*v);
  } else {
    auto v = r.read_bool("a boolean");
    if (!v) return std::unexpected(v.error());
    *switch_field(s, index) = *v;
  }
  return {};
}

std::expected<Settings, base::JsonError> read_settings(std::string_view text) {
  base::JsonReader r(text);
  Settings s = default_settings();
  // The record may be an object or an array; the two branches below handle each form.
  auto form = r.begin_record("struct Settings");
  if (!form) return std::unexpected(form.error());
  if (*form == base::RecordForm::object) {
    std::array<bool, kFields.size()> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      // Names are compared exactly, so a differently cased key counts as unknown.
      auto it = std::ranges::find(kFields, **key);
      if (it == kFields.end()) continue;  // unknown members are skipped by the next key read
      auto index = static_cast<std::size_t>(it - kFields.begin());
      // A key given twice is an error rather than last-one-wins; seen is indexed like kFields.
      if (seen[index]) return std::unexpected(r.error_here(base::duplicate_field_message(**key)));
      seen[index] = true;
      if (auto f = read_field(r, s, index); !f) return std::unexpected(f.error());
    }
  } else {
    // Array form: elements are taken by position. A three-element array sets lerp, scale and pack
    // and leaves the six switches at their defaults.
    std::size_t index = 0;
    for (; index < kFields.size(); ++index) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto f = read_field(r, s, index); !f) return std::unexpected(f.error());
    }
    // Once all nine are read, any further element makes the array too long, so a tenth element is
    // rejected.
    if (index == kFields.size()) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (*more) return std::unexpected(r.error_here(base::invalid_length_message(10, "9 elements in sequence")));
    }
  }
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

}  // namespace

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto s = read_settings(text);
  if (!s) return std::unexpected(s.error().to_string());
  return *s;
}

std::expected<Settings, std::string> load_settings(shell::App& app) {
  const auto path = settings_path(app);
  auto bytes = base::read_regular_file(path, kMaxSettingsFileBytes);
  if (!bytes) {
    // Only a missing file yields the defaults. Any other read failure, including a file over
    // kMaxSettingsFileBytes, is reported with the path.
    if (bytes.error().is_not_found()) return default_settings();
    return std::unexpected(base::stored_file_fault(
        "设置文件", path, base::read_failure_reason(bytes.error(), kMaxSettingsFileBytes), bytes.error().text()));
  }
  if (!base::is_valid_utf8(*bytes))
    return std::unexpected(base::stored_file_fault("设置文件", path, "不是 UTF-8 文本", base::invalid_utf8_text));
  auto parsed = parse_settings(*bytes);
  // Parse errors get a fixed prefix in front of the reader's description.
  if (!parsed) return std::unexpected("设置文件无法读取：" + parsed.error());
  return parsed;
}

std::expected<void, std::string> save_settings(shell::App& app, const Settings& s) {
  return base::write_file_atomic(settings_path(app), settings_to_json(s), base::settings_save_messages());
}

// change runs while change_mu is held, and that is a plain std::mutex. So change must not itself
// call commit_settings or change_settings on the same app.
std::expected<Settings, std::string> commit_settings(shell::App& app, const std::function<void(Settings&)>& change) {
  auto& shared = app.state<SettingsState>();
  std::lock_guard serial(shared.change_mu);
  Settings next = shared.copy();
  change(next);
  if (auto saved = save_settings(app, next); !saved) return std::unexpected(saved.error());
  shared.replace(next);
  return next;
}

bool change_settings(shell::App& app, const std::function<void(Settings&)>& change) {
  auto done = commit_settings(app, change);
  if (!done) {
    emit_operation_error(app, done.error());
    return false;
  }
  // apply_preferences runs after the lock is released, and only when the save succeeded.
  apply_preferences(app);
  return true;
}

// The same saved change also sets enabled, so choosing a pack while effects are paused resumes
// them.
void set_pack(shell::App& app, const std::string& id) {
  change_settings(app, [&](Settings& s) {
    s.pack = id;
    s.enabled = true;
  });
}

}  // namespace tw::core
