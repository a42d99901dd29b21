// Whether a notification area shows the tray icon. Without one, closing the settings window leaves
// the program running out of reach but for a second start: the log says so once, and the settings
// page tells how to get back and how to quit.
#pragma once

namespace tw::shell {
class App;
}

namespace tw::core {

// Main thread, from the tray service: a notification area shows the icon, or none does.
void note_tray_presence(shell::App& app, bool shown);

// True once the tray service has said that no notification area shows the icon, until one does.
bool tray_missing(shell::App& app);

}  // namespace tw::core
