/*
 * Gives tests a headless platform rooted in a fresh temporary folder, plus an App built on it when
 * first asked for. TempDir makes a randomly named folder and removes it, errors ignored, when
 * destroyed. AppFixture points config, local, cache and temp under that folder and creates only
 * temp. It registers the folders and clock with the log and unregisters them when the test ends.
 */
#include "support/app_fixture.hpp"


#include <fstream>
#include <random>
#include <sstream>

namespace tw::test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto p = base / ("tw-test-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false when the name already exists, so a clash tries a new name.
    // After 100 clashes the constructor throws.
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // An unopened file inserts no characters, so a missing file reads as empty text.
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // Parent folders are created first, so tests can write into folders that do not exist yet.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

AppFixture::AppFixture() {
  hp.folders.config = tmp.path() / "config";
  hp.folders.local = tmp.path() / "local";
  hp.folders.cache = tmp.path() / "cache";
  hp.folders.temp_dir = tmp.path() / "tmp";
  std::filesystem::create_directories(hp.folders.temp_dir);
  // Registered here and cleared in the destructor, so the log never uses this fixture's members
  // after the test.
  core::set_log_platform(&hp.folders, &hp.clock);
}

AppFixture::~AppFixture() { core::set_log_platform(nullptr, nullptr); }

shell::App& AppFixture::app() {
  // Created at most once per fixture, on first call.
  if (!app_) app_ = &shell::App::create(hp.platform(), shell::generate_app_context());
  return *app_;
}

std::string AppFixture::log_text() const { return read_file(local_dir() / "tumblewisp.log"); }

}  // namespace tw::test
