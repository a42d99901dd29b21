#include "lib/settings.hpp"

#include "lib/apply.hpp"
#include "lib/listeners.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace tw::core {

Settings default_settings() { return Settings{}; }

std::filesystem::path settings_path(shell::App& app) { return app_config_dir(app) / "settings.json"; }

std::string settings_to_json(const Settings& s) {
  nlohmann::ordered_json j;
  j["lerp"] = s.lerp;
  j["scale"] = s.scale;
  j["pack"] = s.pack;
  j["enabled"] = s.enabled;
  j["hide_real"] = s.hide_real;
  j["spotlight"] = s.spotlight;
  j["present_auto"] = s.present_auto;
  j["sel_hi"] = s.sel_hi;
  j["precision"] = s.precision;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

constexpr std::array<std::string_view, 9> kFields = {"lerp",         "scale",  "pack",     "enabled", "hide_real",
                                                     "spotlight",    "present_auto", "sel_hi", "precision"};

// Streams the settings text into the record. Only direct members of the root are looked at;
// values of unknown members are skipped whatever they hold.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Settings out = default_settings();
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override {
    return with_target("a boolean", [&](int f) {
      if (f < 3) return fault_type(f, "a boolean");
      switch_ref(f) = v;
      return true;
    });
  }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    return with_target("a string", [&](int f) {
      if (f != 2) return fault_type(f, "a string");
      out.pack = v;
      return true;
    });
  }
  bool binary(binary_t&) override { return scalar("binary data"); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    target_ = -1;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i] == k) target_ = static_cast<int>(i);
    }
    if (target_ >= 0) {
      if (seen_[target_]) return fail("duplicate member \"" + k + "\"");
      seen_[target_] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != std::string::npos) what = what.substr(p + 2);
    error = what;
    return false;
  }

 private:
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  bool fault_type(int field, std::string_view got) {
    std::string_view want = field < 2 ? "a number" : field == 2 ? "a string" : "true or false";
    return fail("invalid type for \"" + std::string(kFields[field]) + "\": " + std::string(got) + ", expected " +
                std::string(want));
  }

  bool& switch_ref(int f) {
    switch (f) {
      case 3: return out.enabled;
      case 4: return out.hide_real;
      case 5: return out.spotlight;
      case 6: return out.present_auto;
      case 7: return out.sel_hi;
      default: return out.precision;
    }
  }

  // The field a value at the root's level goes to (-1: skip); a fault for a misplaced value.
  template <typename F>
  bool with_target(std::string_view what, F&& assign) {
    if (depth_ == 0) return fail("expected an object, found " + std::string(what));
    if (depth_ > 1) return true;
    int field = take_target();
    if (field == -2) return false;
    if (field == -1) return true;
    return assign(field);
  }

  bool scalar(std::string_view what) {
    return with_target(what, [&](int f) { return fault_type(f, what); });
  }

  bool number(double v) {
    return with_target("a number", [&](int f) {
      if (f >= 2) return fault_type(f, "a number");
      (f == 0 ? out.lerp : out.scale) = v;
      return true;
    });
  }

  int take_target() {
    if (root_array_) {
      if (index_ >= static_cast<int>(kFields.size())) {
        fail("too many values in the settings array (at most " + std::to_string(kFields.size()) + ")");
        return -2;
      }
      return index_++;
    }
    int t = target_;
    target_ = -1;
    return t;
  }

  bool open(bool array) {
    if (depth_ == 0) {
      root_array_ = array;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      int field = take_target();
      if (field == -2) return false;
      if (field >= 0) return fault_type(field, array ? "an array" : "an object");
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool root_array_ = false;
  int target_ = -1;
  int index_ = 0;
  std::bitset<9> seen_;
};

bool valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string os_text(int err) { return std::generic_category().message(err); }

// Reads a whole file; nullopt error text means "not found".
std::expected<std::string, std::optional<std::string>> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::unexpected(std::nullopt);
    return std::unexpected(os_text(err));
  }
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_text(err));
    }
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string random_suffix() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string s;
  for (int i = 0; i < 6; ++i) s += kChars[pick(rng)];
  return s;
}

}  // namespace

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("unexpected byte-order mark at line 1, column 1");
  SettingsReader reader;
  bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(reader.error.empty() ? std::string("invalid settings text") : reader.error);
  return reader.out;
}

std::expected<Settings, std::string> load_settings(shell::App& app) {
  auto text = read_whole(settings_path(app));
  if (!text) {
    if (!text.error()) return default_settings();
    return std::unexpected(*text.error());
  }
  if (!valid_utf8(*text)) return std::unexpected(std::string("文件内容不是有效的 UTF-8 文本"));
  auto parsed = parse_settings(*text);
  if (!parsed) return std::unexpected("设置文件无法读取：" + parsed.error());
  return parsed;
}

std::expected<void, std::string> save_settings(shell::App& app, const Settings& s) {
  std::filesystem::path path = settings_path(app);
  std::filesystem::path dir = path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("无法创建设置目录：" + ec.message());

  std::string text = settings_to_json(s);

  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir / (".settings.json." + random_suffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected("无法写入设置：" + os_text(errno));

  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("无法保存设置：" + os_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  int err = 0;
  if (::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("无法完成保存：" + os_text(err));
  }
  return {};
}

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
  apply_preferences(app);
  return true;
}

void set_pack(shell::App& app, const std::string& id) {
  change_settings(app, [&](Settings& s) {
    s.pack = id;
    s.enabled = true;
  });
}

}  // namespace tw::core
