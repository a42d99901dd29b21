/*
 * Writes timestamped log records to a file and finds the folders the program keeps it in, using
 * platform folder and clock services held in atomics so they work before an App exists. The log
 * goes to the local app folder when one can be made, else to a per-user private temporary folder;
 * a write that fails is dropped without a report.
 */
#include "lib/log.hpp"

#include "base/private_dir.hpp"
#include "lib/window.hpp"
#include "shell/app.hpp"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tw::core {

namespace {
// Null until set_log_platform runs; the functions below then fall back to the standard temporary
// path and time().
std::atomic<const platform::Folders*> g_folders{nullptr};
std::atomic<const platform::Clock*> g_clock{nullptr};
}  // namespace

void set_log_platform(const platform::Folders* folders, const platform::Clock* clock) {
  g_folders = folders;
  g_clock = clock;
}

std::optional<std::filesystem::path> local_app_folder() {
  const platform::Folders* folders = g_folders;
  if (!folders) return std::nullopt;
  auto base = folders->local_data_base();
  if (!base || base->empty()) return std::nullopt;
  std::filesystem::path dir = *base / "Tumblewisp";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Errors from create_directories are ignored; this check afterwards decides.
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> private_temp_folder() {
  const platform::Folders* folders = g_folders;
  std::error_code ec;
  std::filesystem::path temp = folders ? folders->temp() : std::filesystem::temp_directory_path(ec);
  if (temp.empty()) return std::nullopt;
  // The folder name carries the effective user id, for example "tumblewisp-1000" for uid 1000.
  return base::private_folder(temp, "tumblewisp-" + std::to_string(::geteuid()));
}

std::filesystem::path log_file_path() {
  if (auto local = local_app_folder()) return *local / "tumblewisp.log";
  if (auto temp = private_temp_folder()) return *temp / "tumblewisp.log";
  return {};
}

std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      // Example: "a\r\nb" becomes "a  | b", the \r giving a space and the \n giving " | ".
      out += " | ";
    } else if (c == '\r' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

void append_log(const std::string& text) {
  std::filesystem::path path = log_file_path();
  if (path.empty()) return;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A file over 524,288 bytes (512 KiB) is deleted whole and the open below starts a fresh one; a
  // failed size query leaves the file alone.
  if (!ec && size > kLogLimitBytes) std::filesystem::remove(path, ec);

  // Without O_NONBLOCK a FIFO put in the log's place would hold every line, the start's first.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  // O_NOFOLLOW makes the open fail on a symbolic link in the log's place, and then nothing is
  // written.
  if (fd < 0) return;
  const platform::Clock* clock = g_clock;
  std::int64_t now = clock ? clock->unix_seconds() : static_cast<std::int64_t>(::time(nullptr));
  // A negative clock reading is written as 0.
  if (now < 0) now = 0;
  std::string record = "[" + std::to_string(now) + "] " + text + "\n";
  // One write call keeps records of concurrent writers whole.
  (void)!::write(fd, record.data(), record.size());
  ::close(fd);
}

std::filesystem::path app_config_dir(shell::App& app) {
  if (app.config_dir()) return *app.config_dir();
  // The start ends before anything can ask when the folder cannot be named.
  fatal_error("无法取得应用设置目录");
}

void open_url(shell::App& app, const std::string& url) {
  if (auto* urls = app.platform().urls) {
    // The lambda keeps its own copy of the URL for the failure record, and the error text is
    // flattened to one line.
    urls->open(url, [url](const std::string& error) { append_log("[warn] 无法打开网址 " + url + "：" + one_line(error)); });
  }
}

}  // namespace tw::core
