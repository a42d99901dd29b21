/*
 * Polls the foreground program every 2 s and drives the spotlight from it while the automatic
 * presentation setting is on. image_name reduces a path to an upper-cased file name, which
 * is_presentation_program looks up in presentation_programs. presentation_pass acts on one
 * reading, and the watch thread repeats it until the app halts.
 */
#include "win_native/presentation.hpp"

#include "lib/app_state.hpp"
#include "lib/apply.hpp"
#include "shell/app.hpp"

#include <algorithm>

namespace tw::win_native {

namespace {
constexpr std::int64_t kWatchIntervalMs = 2000;
}

// "/opt/x/Tool.exe" gives "TOOL.EXE"; a path without any separator is used whole.
std::string image_name(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  // ASCII upper-casing is enough: no other character upper-cases into the letters of the table.
  std::ranges::transform(name, name.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return name;
}

bool is_presentation_program(std::string_view image_path) {
  const std::string name = image_name(image_path);
  return std::ranges::find(presentation_programs, name) != presentation_programs.end();
}

// A missing foreground service or path counts as no presentation program, and switching off also
// needs spotlight_auto to be set.
void presentation_pass(shell::App& app) {
  const auto flags = app.state<core::AppState>().copy();
  if (!flags.present_auto) return;
  platform::ForegroundProgram* foreground = app.platform().foreground;
  std::optional<std::string> path = foreground ? foreground->image_path() : std::nullopt;
  if (path && is_presentation_program(*path)) {
    if (!flags.spotlight) core::set_spotlight(app, true, true);
  } else if (flags.spotlight && flags.spotlight_auto) {
    core::set_spotlight(app, false, true);
  }
}

void presentation_watch_thread(shell::App& app) {
  while (true) {
    app.platform().clock->sleep_ms(kWatchIntervalMs);
    if (app.halted()) return;
    presentation_pass(app);
  }
}

}  // namespace tw::win_native
