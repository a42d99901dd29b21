// Hiding the system cursor for every program, and getting it back on every way out: a flag file
// that exists exactly while it is hidden (the next start restores when it finds one), a restore
// without the lock for the fatal-error hook, and a guard that re-hides every 2 s.
#pragma once

#include <filesystem>

namespace tw::shell {
class App;
}

namespace tw::win_native {

// "cursor_hidden.flag" in the local app folder; "tumblewisp_cursor_hidden.flag" in the
// private temporary folder when there is no local app folder; empty (no flag can be written,
// so nothing is hidden) when there is neither.
std::filesystem::path cursor_flag_path();

// Writes the flag file, then hides. False (and nothing changed) when the flag cannot be written.
// While the overlays are hidden the mode is only recorded (see overlays_shown).
// Callers may hold the AppState lock; nothing here takes it.
bool hide_system_cursors(shell::App& app);

// Shows the cursor again (also when nothing was hidden) and deletes the flag file.
void restore_system_cursors(shell::App& app);

bool cursors_blanked();

// For the fatal-error hook: restores when hidden, without the cursor lock, which the failing
// thread may hold. Never allocates beyond the flag path.
void restore_cursors_without_lock();

// Start-time recovery: a flag file left by an earlier run means its cursor was never restored.
void recover_cursors_at_start(shell::App& app);

// The overlays were hidden (false) or shown again (true), as compositing went and came. While
// they are hidden the real cursor is shown and the flag file removed, even with the mode on;
// when they are back the mode hides it again.
void overlays_shown(shell::App& app, bool shown);

// One pass of the guard: re-hide while the mode is on and the overlays are shown.
void cursor_guard_pass(shell::App& app);

// Thread entry: a guard pass every 2 s until the run is halted.
void cursor_guard_thread(shell::App& app);

}  // namespace tw::win_native
