// A headless platform with temporary folders and an App built on it.
#pragma once

#include "lib/log.hpp"
#include "platform/headless/headless.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tw::test {

// A fresh temporary folder, removed again at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Headless platform whose config, local data and temp folders live in a TempDir.
// The App is created on first use of app() (Apps are never destroyed; each test leaks one).
class AppFixture : public ::testing::Test {
 protected:
  AppFixture();
  ~AppFixture() override;

  shell::App& app();
  std::filesystem::path config_dir() const { return tmp.path() / "config" / "com.tumblewisp.desktop"; }
  std::filesystem::path local_dir() const { return tmp.path() / "local" / "Tumblewisp"; }
  std::string log_text() const;

  TempDir tmp;
  platform::headless::HeadlessPlatform hp;

 private:
  shell::App* app_ = nullptr;
};

}  // namespace tw::test
