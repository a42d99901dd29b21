/*
 * Stores the user's shortcut bindings as a JSON object that maps each action to its shortcut text,
 * and reads them back. Saving serializes the map, writes it to a sibling .tmp file, flushes that
 * file and renames it over the target. Reading caps the size, requires UTF-8, parses an object
 * whose values are all strings, and passes the result to validate_bindings with the caller's
 * parser.
 */
#include "shortcuts/file.hpp"

#include "base/atomic_write.hpp"
#include "base/json_reader.hpp"
#include "base/json_write.hpp"
#include "lib/log.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tw::shortcuts {

namespace {

std::string json_string(std::string_view text) {
  std::string out;
  base::write_json_string(out, text);
  return out;
}

}  // namespace

std::filesystem::path shortcuts_path(shell::App& app) { return core::app_config_dir(app) / "shortcuts.json"; }

// Members come out in the map's key order, so the text is stable; an empty map gives "{\n}"
// because the loop never runs.
std::string serialize_bindings(const Bindings& bindings) {
  std::string out = "{";
  bool first = true;
  for (const auto& [action, text] : bindings) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += json_string(action) + ": " + json_string(text);
  }
  return out + "\n}";
}

bool write_shortcuts_file(const std::filesystem::path& path, const Bindings& bindings) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;

  auto tmp = path;
  // For shortcuts.json this gives shortcuts.tmp in the same directory, so the later rename stays
  // within one filesystem.
  tmp.replace_extension("tmp");
  const std::string text = serialize_bindings(bindings);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  // A write may store fewer bytes than asked, so the loop resumes at done, retries on EINTR, and
  // treats zero or any other error as failure.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Without the flush a crash after the rename can leave an empty shortcuts.json behind.
  if (ok && ::fsync(fd) != 0) ok = false;
  // The close runs even after a failed write, so the descriptor is released on every path.
  if (::close(fd) != 0) ok = false;
  if (!ok) return false;

  std::filesystem::rename(tmp, path, ec);
  if (ec) return false;
  // Flushing the directory makes the rename itself durable.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: the rename itself has already succeeded
    ::close(dir);
  }
  return true;
}

// next_key gives an error (outer empty), the end of the object (inner empty) or a key; one
// non-string value fails the whole text.
std::optional<Bindings> parse_bindings_text(std::string_view text) {
  base::JsonReader r(text);
  if (!r.begin_object()) return std::nullopt;
  Bindings result;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    auto value = r.read_string();
    if (!value) return std::nullopt;
    result[**key] = std::move(*value);
  }
  if (!r.finish()) return std::nullopt;
  return result;
}

StoredBindings read_shortcuts_file(const std::filesystem::path& path, const ShortcutParser& parse) {
  auto text = base::read_regular_file(path, kMaxShortcutsFileBytes);
  // An unreadable, oversized or non-UTF-8 file counts as absent, so start-up falls back to the
  // defaults without raising a config error.
  if (!text || !base::is_valid_utf8(*text)) return {};

  auto bindings = parse_bindings_text(*text);
  if (!bindings || !validate_bindings(*bindings, parse)) return {StoredBindings::Kind::invalid, {}};
  return {StoredBindings::Kind::valid, std::move(*bindings)};
}

}  // namespace tw::shortcuts
