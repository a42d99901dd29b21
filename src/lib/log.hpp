// The log file, the program's folders and opening web pages.
#pragma once

#include "platform/platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {
class App;
}

namespace tw::core {

inline constexpr std::uintmax_t kLogLimitBytes = 524'288;

// The platform the free functions below use before (and after) the App exists.
void set_log_platform(const platform::Folders* folders, const platform::Clock* clock);

// "Tumblewisp" under the local data folder, created when missing; none when it cannot be had.
std::optional<std::filesystem::path> local_app_folder();

// Where the log and the cursor flag go when there is no local app folder: a folder of this
// user alone in the temporary folder (nobody else can plant a link or a file there); none when
// every such name is taken.
std::optional<std::filesystem::path> private_temp_folder();

// Where append_log writes: tumblewisp.log in the local app folder, else in the private
// temporary folder; empty when there is neither.
std::filesystem::path log_file_path();

// Appends "[<unix seconds>] <text>\n" to tumblewisp.log; never fails, never reports.
void append_log(const std::string& text);

// The text with its line breaks replaced, so that a quoted error keeps its log record one line.
std::string one_line(std::string_view text);

// The configuration directory (resolved once at start; a start without one never gets here).
std::filesystem::path app_config_dir(shell::App& app);

// Opens a web page in the user's browser; a failure is only logged.
void open_url(shell::App& app, const std::string& url);

}  // namespace tw::core
