// Presentation mode: while a presentation program is in the foreground the spotlight is switched
// on automatically, and switched off again once it is not, if it was switched on this way.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tw::shell {
class App;
}

namespace tw::win_native {

// The Windows image names, and WPS Presentation's Linux executable (office6/wpp). PowerPoint and
// Keynote have no Linux build; LibreOffice Impress runs as soffice.bin, the one process of every
// LibreOffice program, so its name cannot tell a presentation from a letter.
inline constexpr std::array<std::string_view, 3> presentation_programs{"POWERPNT.EXE", "WPP.EXE", "WPP"};

// The file name part of an image path (after the last "/" or "\"), upper-cased.
std::string image_name(std::string_view path);

bool is_presentation_program(std::string_view image_path);

// One pass of the watcher.
void presentation_pass(shell::App& app);

// Thread entry: a pass every 2 s until the run is halted.
void presentation_watch_thread(shell::App& app);

}  // namespace tw::win_native
