/*
 * Tests hiding and restoring the system cursors against the headless cursor double, which records
 * hidden and counts hides and restores. A flag file holding "1" exists exactly while cursors are
 * meant to be hidden, so a later start can restore them after a run was killed. Hiding is also
 * tied to whether the overlays are shown: while they are hidden, the real cursor stays visible.
 * The fixture's destructor shows the overlays and restores, so each test ends with cursors back
 * even if an assertion stopped it.
 */
#include "support/app_fixture.hpp"

#include "win_native/cursor.hpp"

#include <unistd.h>

namespace tw::test {
namespace {

class SystemCursor : public AppFixture {
 protected:
  // Overlays are shown first, so the restore runs with overlays in their normal state.
  ~SystemCursor() override {
    win_native::overlays_shown(app(), true);
    win_native::restore_system_cursors(app());
  }
  std::filesystem::path flag() const { return local_dir() / "cursor_hidden.flag"; }
};

TEST_F(SystemCursor, FlagFileExistsExactlyWhileHidden) {
  ASSERT_TRUE(win_native::hide_system_cursors(app()));
  EXPECT_EQ(win_native::cursor_flag_path(), flag());
  EXPECT_EQ(read_file(flag()), "1");
  EXPECT_TRUE(win_native::cursors_blanked());
  EXPECT_TRUE(hp.cursor.hidden);

  win_native::restore_system_cursors(app());
  EXPECT_FALSE(std::filesystem::exists(flag()));
  EXPECT_FALSE(win_native::cursors_blanked());
  EXPECT_FALSE(hp.cursor.hidden);
}

// Without compositing the overlays are hidden and the real cursor is the only pointer left.
TEST_F(SystemCursor, StaysShownWhileTheOverlaysAreHidden) {
  // Hiding the overlays shows the cursor and removes the flag, but the blanked mode stays on and
  // the guard pass does not hide it again.
  ASSERT_TRUE(win_native::hide_system_cursors(app()));
  win_native::overlays_shown(app(), false);
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(std::filesystem::exists(flag()));
  win_native::cursor_guard_pass(app());
  EXPECT_FALSE(hp.cursor.hidden) << "the guard re-hid it";
  EXPECT_TRUE(win_native::cursors_blanked()) << "the mode stays on";

  // Showing the overlays again hides the cursor and rewrites the flag.
  win_native::overlays_shown(app(), true);
  EXPECT_TRUE(hp.cursor.hidden);
  EXPECT_EQ(read_file(flag()), "1");

  // Switched on while the overlays are hidden: recorded, hidden once they are back.
  win_native::restore_system_cursors(app());
  win_native::overlays_shown(app(), false);
  // Hiding is accepted while the overlays are hidden, but nothing is hidden and no flag is written
  // yet.
  ASSERT_TRUE(win_native::hide_system_cursors(app()));
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(std::filesystem::exists(flag()));
  std::filesystem::create_directories(flag());  // and now the flag cannot be written
  // When the overlays return, the flag cannot be written, so the cursor stays shown and the mode
  // turns off. The guard then has nothing to hide.
  win_native::overlays_shown(app(), true);
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(win_native::cursors_blanked());
  win_native::cursor_guard_pass(app());
  EXPECT_FALSE(hp.cursor.hidden);
}

TEST_F(SystemCursor, RestoreWithNothingHiddenStillReloads) {
  win_native::restore_system_cursors(app());
  // Restore reloads the cursors even with nothing hidden: one restore, and no flag.
  EXPECT_EQ(hp.cursor.restores, 1);
  EXPECT_FALSE(std::filesystem::exists(flag()));
}

TEST_F(SystemCursor, UnwritableFlagChangesNothing) {
  std::filesystem::create_directories(flag());  // a folder where the flag file must go
  // If the flag cannot be written, hide reports false and the platform hide is never called.
  EXPECT_FALSE(win_native::hide_system_cursors(app()));
  EXPECT_EQ(hp.cursor.hides, 0);
  EXPECT_FALSE(win_native::cursors_blanked());
}

TEST_F(SystemCursor, FailingHideStillCountsAsHidden) {
  hp.cursor.fail_hide = true;
  // The platform failing to hide still counts as hidden and the flag is written, so a later
  // restore still runs.
  EXPECT_TRUE(win_native::hide_system_cursors(app()));
  EXPECT_TRUE(win_native::cursors_blanked());
  EXPECT_TRUE(std::filesystem::exists(flag()));
}

TEST_F(SystemCursor, WithoutLocalFolderTheFlagLivesInAFolderOfThisUserAloneInTemp) {
  namespace fs = std::filesystem;
  // Without a local folder the flag goes under temp, in a folder named tumblewisp-<euid>.
  hp.folders.local.reset();
  const fs::path temp = hp.folders.temp_dir;
  const std::string own = "tumblewisp-" + std::to_string(::geteuid());
  // Another user's link where the flag could go, and another user's folder of our name.
  write_file(tmp / "victim", "victim");
  fs::create_symlink(tmp / "victim", temp / "tumblewisp_cursor_hidden.flag");
  fs::create_directory(temp / own);
  ASSERT_EQ(::chown((temp / own).c_str(), 4242, 4242), 0);

  // The symlink at the plain temp path is not written through, and the folder owned by uid 4242 is
  // passed over. The next name, with "-2", is used instead.
  ASSERT_TRUE(win_native::hide_system_cursors(app()));
  const fs::path flag = temp / (own + "-2") / "tumblewisp_cursor_hidden.flag";
  EXPECT_EQ(win_native::cursor_flag_path(), flag);
  EXPECT_EQ(read_file(flag), "1");
  EXPECT_EQ(read_file(tmp / "victim"), "victim");
  EXPECT_TRUE(fs::is_empty(temp / own));
  win_native::restore_system_cursors(app());
  EXPECT_FALSE(fs::exists(flag));

  // No folder of ours to be had: no flag, so nothing is hidden.
  for (int n = 1; n <= 9; ++n) {
    // n=1 takes the plain name and n=2..9 take "-2" to "-9". All of them become files, so no
    // folder of ours is left to use.
    const fs::path taken = temp / (n == 1 ? own : own + "-" + std::to_string(n));
    fs::remove_all(taken);
    write_file(taken, "x");
  }
  const int hides = hp.cursor.hides;
  // With no flag, hiding fails and the platform hide is not called again.
  EXPECT_FALSE(win_native::hide_system_cursors(app()));
  EXPECT_FALSE(win_native::cursors_blanked());
  EXPECT_EQ(hp.cursor.hides, hides);
}

TEST_F(SystemCursor, NextStartRestoresWhenTheFlagWasLeftBehind) {
  win_native::recover_cursors_at_start(app());
  // With no flag left behind, start does not restore.
  EXPECT_EQ(hp.cursor.restores, 0);

  write_file(flag(), "1");  // a run that was killed while hidden
  win_native::recover_cursors_at_start(app());
  EXPECT_EQ(hp.cursor.restores, 1);
  EXPECT_FALSE(std::filesystem::exists(flag()));
}

// The guard hides only while the mode is on. It calls the platform hide again even though the mode
// is already on, which takes hides from 1 to 2.
TEST_F(SystemCursor, GuardReHidesOnlyWhileHidden) {
  win_native::cursor_guard_pass(app());
  EXPECT_EQ(hp.cursor.hides, 0);
  ASSERT_TRUE(win_native::hide_system_cursors(app()));
  hp.cursor.hidden = false;  // the user changed the cursor scheme meanwhile
  win_native::cursor_guard_pass(app());
  EXPECT_TRUE(hp.cursor.hidden);
  EXPECT_EQ(hp.cursor.hides, 2);
}

TEST_F(SystemCursor, FatalErrorPathRestoresOnlyWhenHidden) {
  // With nothing hidden, this path does not restore.
  win_native::restore_cursors_without_lock();
  EXPECT_EQ(hp.cursor.restores, 0);

  ASSERT_TRUE(win_native::hide_system_cursors(app()));
  // After a hide, it restores, turns the mode off and removes the flag. The later guard pass
  // leaves hides at 1.
  win_native::restore_cursors_without_lock();
  EXPECT_FALSE(win_native::cursors_blanked());
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(std::filesystem::exists(flag()));
  win_native::cursor_guard_pass(app());
  EXPECT_EQ(hp.cursor.hides, 1);
}

}  // namespace
}  // namespace tw::test
