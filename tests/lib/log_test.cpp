/*
 * Exercises core::append_log against the fixture's headless platform. Each test sets the fake
 * clock or folders in hp, appends one or more records, then checks the result through log_text()
 * or the file system directly. Together the cases fix the record format, the size at which the log
 * starts afresh, and where records go when the local folder is missing or unusable. That fallback
 * is a per-user folder under the temp folder, tried under numbered names when the plain name is
 * taken.
 */
#include "support/app_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace tw::test {
namespace {

class LogFile : public AppFixture {};

TEST_F(LogFile, RecordFormatAndLineBreaks) {
  // The clock value becomes the bracketed stamp of every record. A newline inside a message is
  // written as it is, and exactly one newline ends each record.
  hp.clock.unix_now = 1700000123;
  core::append_log("[start] v0.9.4");
  core::append_log("[panic] panicked at a.cpp:1:2:\nboom");
  EXPECT_EQ(log_text(), "[1700000123] [start] v0.9.4\n[1700000123] [panic] panicked at a.cpp:1:2:\nboom\n");
}

TEST_F(LogFile, ClockBefore1970WritesZero) {
  // A time before the epoch is clamped rather than written negative, so -5 gives the stamp "[0]".
  hp.clock.unix_now = -5;
  core::append_log("x");
  EXPECT_EQ(log_text(), "[0] x\n");
}

TEST_F(LogFile, SizeLimitIsStrictlyAbove) {
  hp.clock.unix_now = 7;
  // At exactly kLogLimitBytes the record is still appended, so the file grows by 6, the length of
  // "[7] r\n". One byte more and the file is started afresh, keeping only the new record.
  for (std::uintmax_t size : {core::kLogLimitBytes, core::kLogLimitBytes + 1}) {
    write_file(local_dir() / "tumblewisp.log", std::string(size, 'a'));
    core::append_log("r");
    auto text = log_text();
    if (size == core::kLogLimitBytes) {
      EXPECT_EQ(text.size(), size + 6) << size;
    } else {
      EXPECT_EQ(text, "[7] r\n");
    }
  }
}

TEST_F(LogFile, WithoutLocalFolderTheLogGoesToAFolderOfThisUserAloneInTemp) {
  namespace fs = std::filesystem;
  hp.folders.local.reset();
  const fs::path temp = hp.folders.temp_dir;
  // The fallback folder's name ends with the effective uid, so each user gets a name of their own.
  const std::string own = "tumblewisp-" + std::to_string(::geteuid());
  // Another user's link where the log could go: the file it names is never written.
  write_file(tmp / "victim", "victim");
  // The link sits where a log directly in the temp folder would go. The read of victim below shows
  // append_log never followed it.
  fs::create_symlink(tmp / "victim", temp / "tumblewisp.log");
  core::append_log("t");
  EXPECT_EQ(read_file(tmp / "victim"), "victim");
  struct stat st {};
  ASSERT_EQ(::lstat((temp / own).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the owner's read, write and search bits may be set on the fallback folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(temp / own / "tumblewisp.log").substr(0, 1), "[");
}

TEST_F(LogFile, TakenTempFolderNamesAreSkippedNeverUsed) {
  namespace fs = std::filesystem;
  hp.folders.local.reset();
  const fs::path temp = hp.folders.temp_dir;
  const std::string own = "tumblewisp-" + std::to_string(::geteuid());
  // Each case plants one occupant at the plain name that append_log must pass over.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"another user's folder", [](const fs::path& p) { fs::create_directory(p), (void)!::chown(p.c_str(), 4242, 4242); }},
      {"a folder open to others", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); }},
      {"a link to a private folder", [&](const fs::path& p) {
         // The link's target is a 0700 folder, which would look acceptable if the link were
         // followed. The check on elsewhere below shows it is not.
         fs::create_directories(tmp / "elsewhere");
         ::chmod((tmp / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(tmp / "elsewhere", p);
       }},
      {"a file", [](const fs::path& p) { write_file(p, "x"); }},
  };
  for (const auto& c : cases) {
    // The temp folder is rebuilt each round so only the current case's occupant is present.
    fs::remove_all(temp);
    fs::create_directories(temp);
    c.plant(temp / own);
    core::append_log("t");
    // The name tried after the plain one is own plus "-2".
    EXPECT_EQ(read_file(temp / (own + "-2") / "tumblewisp.log").substr(0, 1), "[") << c.name;
    EXPECT_FALSE(fs::exists(temp / own / "tumblewisp.log")) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "tumblewisp.log")) << c.name;
  }

  // Every name taken: the record is lost, nothing is written anywhere.
  fs::remove_all(temp);
  fs::create_directories(temp);
  write_file(temp / own, "x");
  // The plain name plus -2 through -9 occupy every name that gets tried.
  for (int n = 2; n <= 9; ++n) write_file(temp / (own + "-" + std::to_string(n)), "x");
  core::append_log("lost");
  // The nine planted files are all that remain: no tenth folder or file was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 9);
}

TEST_F(LogFile, FolderThatRefusesFilesLosesRecordsSilently) {
  // A folder where the log file must be: the record is lost, the temp folder is not tried.
  std::filesystem::create_directories(local_dir() / "tumblewisp.log");
  core::append_log("lost");
  // The fallback folder holds no log, so a failed write at the local log is not retried in temp.
  EXPECT_FALSE(std::filesystem::exists(core::private_temp_folder().value() / "tumblewisp.log"));
}

TEST_F(LogFile, LocalBaseThatIsAFileGivesNoLocalFolder) {
  // A plain file at the local base leaves no local folder, so the next record falls back to the
  // temp folder.
  write_file(tmp.path() / "local", "file");
  EXPECT_FALSE(core::local_app_folder());
  core::append_log("t");
  EXPECT_TRUE(std::filesystem::exists(core::private_temp_folder().value() / "tumblewisp.log"));
}

TEST_F(LogFile, ConfigDirResolvedOnceFromTheConfigBase) {
  // The config dir comes from the config base; with no config base, resolving gives nothing
  // instead of a guess.
  EXPECT_EQ(core::app_config_dir(app()), config_dir());
  hp.folders.config.reset();
  EXPECT_FALSE(shell::resolve_config_dir(hp.folders, "com.tumblewisp.desktop"));
}

}  // namespace
}  // namespace tw::test
