#include "support/app_fixture.hpp"

namespace tw::test {
namespace {

class LogFile : public AppFixture {};

TEST_F(LogFile, RecordFormatAndLineBreaks) {
  hp.clock.unix_now = 1700000123;
  core::append_log("[start] v0.9.4");
  core::append_log("[panic] panicked at a.cpp:1:2:\nboom");
  EXPECT_EQ(log_text(), "[1700000123] [start] v0.9.4\n[1700000123] [panic] panicked at a.cpp:1:2:\nboom\n");
}

TEST_F(LogFile, ClockBefore1970WritesZero) {
  hp.clock.unix_now = -5;
  core::append_log("x");
  EXPECT_EQ(log_text(), "[0] x\n");
}

TEST_F(LogFile, SizeLimitIsStrictlyAbove) {
  hp.clock.unix_now = 7;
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

TEST_F(LogFile, NoLocalFolderFallsBackToTemp) {
  hp.folders.local.reset();
  core::append_log("t");
  EXPECT_EQ(read_file(hp.folders.temp_dir / "tumblewisp.log").substr(0, 1), "[");
}

TEST_F(LogFile, FolderThatRefusesFilesLosesRecordsSilently) {
  // A folder where the log file must be: the record is lost, the temp folder is not tried.
  std::filesystem::create_directories(local_dir() / "tumblewisp.log");
  core::append_log("lost");
  EXPECT_FALSE(std::filesystem::exists(hp.folders.temp_dir / "tumblewisp.log"));
}

TEST_F(LogFile, LocalBaseThatIsAFileGivesNoLocalFolder) {
  write_file(tmp.path() / "local", "file");
  EXPECT_FALSE(core::local_app_folder());
  core::append_log("t");
  EXPECT_TRUE(std::filesystem::exists(hp.folders.temp_dir / "tumblewisp.log"));
}

TEST_F(LogFile, ConfigDirResolvedOnceFromTheConfigBase) {
  EXPECT_EQ(core::app_config_dir(app()), config_dir());
  hp.folders.config.reset();
  EXPECT_FALSE(shell::resolve_config_dir(hp.folders, "com.tumblewisp.desktop"));
}

}  // namespace
}  // namespace tw::test
