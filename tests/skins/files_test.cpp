#include "skins/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/uuid.hpp"

#include <algorithm>
#include <cstdio>

#include "skins/catalog.hpp"
#include "skins/validate.hpp"
#include "skins/skin_fixture.hpp"
#include "support/app_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw::test::read_file;
using tw::test::TempDir;
using tw::test::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(DeviceCredential, CreatedOnceWithFolders) {
  TempDir tmp;
  const auto path = tmp / "a" / "b" / "skin-device.json";
  auto made = tw::skins::load_skin_device_at(path);
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::string& c = *made;
  ASSERT_EQ(c.size(), 64u);
  EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(c[12], '4');
  EXPECT_EQ(c[44], '4');
  EXPECT_NE(std::string("89ab").find(c[16]), std::string::npos);
  EXPECT_NE(std::string("89ab").find(c[48]), std::string::npos);
  EXPECT_EQ(read_file(path), "\"" + c + "\"");
  EXPECT_EQ(mode_of(path), 0600u);

  // An existing file is read, never rewritten.
  const auto stamp = fs::last_write_time(path);
  EXPECT_EQ(tw::skins::load_skin_device_at(path).value(), c);
  EXPECT_EQ(tw::skins::read_skin_device_at(path).value(), c);
  EXPECT_EQ(fs::last_write_time(path), stamp);
  EXPECT_EQ(fs::directory_iterator(path.parent_path())->path(), path);  // no temporary left

  EXPECT_NE(tw::skins::load_skin_device_at(tmp / "other.json").value(), c);
}

TEST(DeviceCredential, ReadsOneJsonStringOnly) {
  struct Case { std::string content; std::optional<std::string> credential; } cases[] = {
      {"\"abc\"", "abc"},
      {" \t\r\n\"x\"\n ", "x"},
      {R"("a\u0041\n")", "aA\n"},
      {"\"\"", ""},
      {"", std::nullopt},
      {"\xEF\xBB\xBF\"x\"", std::nullopt},
      {"1", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"[\"x\"]", std::nullopt},
      {"\"abc", std::nullopt},
      {"\"x\" \"y\"", std::nullopt},
      {"\"x\"x", std::nullopt},
  };
  TempDir tmp;
  const auto path = tmp / "skin-device.json";
  for (const auto& c : cases) {
    write_file(path, c.content);
    auto read = tw::skins::read_skin_device_at(path);
    auto loaded = tw::skins::load_skin_device_at(path);
    if (c.credential) {
      EXPECT_EQ(read.value(), *c.credential);
      EXPECT_EQ(loaded.value(), *c.credential);
    } else {
      ASSERT_FALSE(read.has_value()) << c.content;
      // Loading stops the start: it names the file.
      EXPECT_EQ(loaded.error(), "设备标识文件 " + path.string() + " 内容格式错误：" + read.error());
      EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
    }
    EXPECT_EQ(read_file(path), c.content);  // never repaired
  }
}

TEST(DeviceCredential, FileSystemFailures) {
  TempDir tmp;
  // A folder where the file should be: the system's text, and nothing replaces it.
  fs::create_directories(tmp / "skin-device.json");
  auto folder = tw::skins::load_skin_device_at(tmp / "skin-device.json");
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().find("(os error 21)"), std::string::npos) << folder.error();
  EXPECT_TRUE(fs::is_directory(tmp / "skin-device.json"));

  // A missing file is an error for reading and a new identity for loading.
  auto missing = tw::skins::read_skin_device_at(tmp / "none.json");
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  // A file where the configuration folder should be is no missing file: its read error stands.
  write_file(tmp / "cfg", "x");
  auto blocked = tw::skins::load_skin_device_at(tmp / "cfg" / "skin-device.json");
  EXPECT_EQ(blocked.error(), "设备标识文件 " + (tmp / "cfg" / "skin-device.json").string() +
                                " 无法读取：Not a directory (os error 20)");
}

TEST(SaveJsonAtomic, CompactSortedAndOwnerOnlyWhenAsked) {
  TempDir tmp;
  json record = json::object();
  record["token"] = "t";
  record["server"] = "https://x";
  ASSERT_TRUE(tw::skins::save_json_atomic(tmp / "d" / "agent.json", record, true).has_value());
  EXPECT_EQ(read_file(tmp / "d" / "agent.json"), R"({"server":"https://x","token":"t"})");
  EXPECT_EQ(mode_of(tmp / "d" / "agent.json"), 0600u);
  ASSERT_TRUE(tw::skins::save_json_atomic(tmp / "s.json", json("狐\u0001")).has_value());
  EXPECT_EQ(read_file(tmp / "s.json"), "\"狐\\u0001\"");
}

TEST(SkinFiles, SaveWritesVersionThenSortedBundle) {
  TempDir tmp;
  tw::skins::Entry e{{"ID", 3, "dd", 1}, json::parse(R"({"z":{"b":0.55,"a":"/"},"images":{}})")};
  const auto path = tmp / "skins" / "x.json";
  ASSERT_TRUE(tw::skins::save_skin_bundle(path, e).has_value());
  EXPECT_EQ(read_file(path), R"({"version":{"id":"ID","revision":3,"digest":"dd","received":1},"bundle":{"images":{},"z":{"a":"/","b":0.55}}})");

  write_file(tmp / "blocked", "x");
  auto failed = tw::skins::save_skin_bundle(tmp / "blocked" / "x.json", e);
  EXPECT_EQ(failed.error().rfind("无法创建设置目录：", 0), 0u);
}

TEST(SkinCatalogLoad, ReadsEveryJsonFileAndOrdersByPackId) {
  using namespace tw::test;
  TempDir tmp;
  const auto dir = tmp / "skins";
  EXPECT_TRUE(tw::skins::load_skins_folder(dir).value().empty());  // created, empty
  EXPECT_TRUE(fs::is_directory(dir));

  ASSERT_TRUE(tw::skins::save_skin_bundle(dir / (std::string(kUuid2) + ".json"), valid_entry(kUuid2, 1, "Beta")));
  // The file's name plays no part: the key comes from the stored id.
  ASSERT_TRUE(tw::skins::save_skin_bundle(dir / "renamed.json", valid_entry(kUuid1, 4, "Alpha")));
  // Same id listed twice: one entry.
  ASSERT_TRUE(tw::skins::save_skin_bundle(dir / "copy.json", valid_entry(kUuid1, 4, "Alpha")));
  write_file(dir / "broken.JSON", "not json");
  write_file(dir / "noext", "not json");
  write_file(dir / ".json", "not json");
  write_file(dir / (std::string(".") + kUuid3 + ".json.Ab12Cd"), "not json");

  auto entries = tw::skins::load_skins_folder(dir);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  tw::skins::SkinCatalog catalog;
  catalog.entries = std::move(*entries);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tw::skins::list_skins(catalog),
            (Pairs{{std::string("skin-") + kUuid1, "Alpha"}, {std::string("skin-") + kUuid2, "Beta"}}));
  EXPECT_EQ(tw::skins::list_skins(catalog), tw::skins::list_skins(catalog));
}

// A stored skin in canonical form whose UUID carries the number n.
std::string numbered_uuid(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "5b0c0000-1a2b-4c3d-8e4f-%012zx", n);
  return text;
}

TEST(SkinCatalogLoad, FirstBadFileEndsTheLoad) {
  using namespace tw::test;
  // A file's failure names the file and what is wrong with it ahead of the underlying text.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string file;  // the one the failure names
    std::string expected;
  } cases[] = {
      {"parse", [](const fs::path& d) { write_file(d / "a.json", "{\"version\":1}"); }, "a.json",
       "内容格式错误：invalid type: integer `1`, expected struct Version at line 1 column 12"},
      {"validation", [](const fs::path& d) {
         auto e = valid_entry(kUuid1);
         e.bundle["images"]["assets/a.png"] = 1;
         write_file(d / "a.json", tw::skins::serialize_entry(e));
       }, "a.json", "未通过检查：图片无效"},
      {"id", [](const fs::path& d) { write_file(d / "a.json", tw::skins::serialize_entry(valid_entry(std::string("skin-") + kUuid1))); },
       "a.json", "未通过检查：" + tw::base::parse_uuid(std::string("skin-") + kUuid1).error()},
      {"folder named like a skin", [](const fs::path& d) { fs::create_directories(d / "x.json"); }, "x.json",
       "是文件夹：Is a directory (os error 21)"},
      // Files are checked on several threads; the first bad one in name order still decides.
      {"first of several", [](const fs::path& d) {
         for (int i = 0; i < 16; ++i)
           write_file(d / (std::to_string(10 + i) + ".json"), tw::skins::serialize_entry(valid_entry(numbered_uuid(i))));
         auto e = valid_entry(kUuid1);
         e.bundle["images"]["assets/a.png"] = 1;
         write_file(d / "17.json", tw::skins::serialize_entry(e));
         write_file(d / "22.json", "{\"version\":1}");
       }, "17.json", "未通过检查：图片无效"},
      // The read fails before the reader sees the text.
      {"not UTF-8", [](const fs::path& d) { write_file(d / "a.json", "{\"version\":1,\"bundle\":\"\xff\"}"); },
       "a.json", "不是 UTF-8 文本：file content is not valid UTF-8"},
      // Only regular files are opened, without blocking, and read to a bound: neither a FIFO
      // nor a device holds up the start.
      {"FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "a.json").c_str(), 0600), 0); },
       "a.json", "不是普通文件：No such device or address (os error 6)"},
      {"link to an endless device", [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "a.json"); },
       "a.json", "不是普通文件：No such device or address (os error 6)"},
      {"larger than any skin", [](const fs::path& d) {
         write_file(d / "a.json", std::string(tw::skins::kMaxSkinFileBytes + 1, ' '));
       }, "a.json", "超过 8 MiB 的上限：File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::create_directories(tmp / "skins");
    c.make(tmp / "skins");
    auto r = tw::skins::load_skins_folder(tmp / "skins");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), "皮肤文件 " + (tmp / "skins" / c.file).string() + " " + c.expected) << c.name;
  }
  TempDir tmp;
  write_file(tmp / "skins", "a file");
  EXPECT_FALSE(tw::skins::load_skins_folder(tmp / "skins").has_value());
}

class SkinCatalogCap : public tw::test::AppFixture {};

TEST_F(SkinCatalogCap, FilesBeyondTheCapAreNeitherReadNorLoaded) {
  using namespace tw::test;
  const auto dir = config_dir() / "skins";
  fs::create_directories(dir);
  const std::size_t cap = tw::skins::kMaxSkins;
  // Two files of one skin count once; the files after the cap in name order are never read,
  // so a broken one there does not end the start.
  const auto stored = tw::skins::serialize_entry(valid_entry(numbered_uuid(0)));
  write_file(dir / "0000-a.json", stored);
  write_file(dir / "0000-b.json", stored);
  for (std::size_t i = 1; i < cap + 2; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.json", i);
    write_file(dir / name, tw::skins::serialize_entry(valid_entry(numbered_uuid(i))));
  }
  write_file(dir / "zzzz.json", "not json");

  ASSERT_TRUE(tw::skins::load_skin_catalog(app()).has_value());
  const auto listed = tw::skins::skin_catalog(app());
  ASSERT_EQ(listed.size(), cap);
  EXPECT_EQ(listed.front().first, "skin-" + numbered_uuid(0));
  EXPECT_EQ(listed.back().first, "skin-" + numbered_uuid(cap - 1));
  const std::string log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("[warn] 已存皮肤超过 1000 个上限，其余 3 个皮肤文件未载入\n"), std::string::npos) << log;
}

TEST_F(SkinCatalogCap, AFolderWithinTheCapLogsNothing) {
  using namespace tw::test;
  const auto dir = config_dir() / "skins";
  fs::create_directories(dir);
  write_file(dir / "a.json", tw::skins::serialize_entry(valid_entry(kUuid1)));
  ASSERT_TRUE(tw::skins::load_skin_catalog(app()).has_value());
  EXPECT_EQ(tw::skins::skin_catalog(app()).size(), 1u);
  EXPECT_EQ(log_text(), "");
}

// Returns once the file system's clock has moved past every file written so far: a file
// changed within the same tick as its check would keep the checked times.
void let_file_clock_tick(const fs::path& dir) {
  const auto probe = dir / "clock-probe";
  write_file(probe, "");
  const auto first = fs::last_write_time(probe);
  while (fs::last_write_time(probe) == first) write_file(probe, "");
  fs::remove(probe);
}

void set_mtime_ns(const fs::path& path, std::int64_t ns) {
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// One start's load of a skins folder with its checks file.
struct Start {
  std::unique_ptr<tw::skins::SkinCatalog> catalog = std::make_unique<tw::skins::SkinCatalog>();
  std::expected<tw::skins::FolderLoadStats, std::string> loaded;

  Start(const fs::path& folder, const fs::path& checks_file) {
    catalog->folder = folder;
    catalog->checks_file = checks_file;
    loaded = tw::skins::load_catalog(*catalog);
  }
  std::size_t checked() const { return loaded.value().checked; }
};

class SkinChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace tw::test;
    for (const char* id : {kUuid1, kUuid2, kUuid3})
      ASSERT_TRUE(tw::skins::save_skin_bundle(dir / (std::string(id) + ".json"), valid_entry(id, 1, "Fox")));
    let_file_clock_tick(tmp.path());
  }
  tw::skins::SkinChecks checks() const { return tw::skins::read_skin_checks(checks_file, dir); }

  tw::test::TempDir tmp;
  const fs::path dir = tmp / "skins";
  const fs::path checks_file = tmp / "cache" / "Tumblewisp" / "skin-checks.json";
};

// A file whose identity matches its check is taken from the check: not even opened, so a
// file that no longer holds a skin but kept its identity would still load.
TEST_F(SkinChecksTest, UnchangedFilesAreTakenFromTheirChecks) {
  Start first(dir, checks_file);
  EXPECT_EQ(first.checked(), 3u);
  ASSERT_EQ(checks().size(), 3u);
  const auto file = dir / (std::string(tw::test::kUuid2) + ".json");
  EXPECT_EQ(checks().at(file), first.catalog->entries.at(std::string("skin-") + tw::test::kUuid2));
  EXPECT_EQ(checks().at(file).identity, tw::base::file_identity(file).value());

  const auto written = fs::last_write_time(checks_file);
  Start second(dir, checks_file);
  EXPECT_EQ(second.checked(), 0u);
  EXPECT_EQ(second.catalog->entries, first.catalog->entries);
  EXPECT_EQ(fs::last_write_time(checks_file), written);  // nothing to write again

  // A file replaced by a copy of the same size and modification time is checked again.
  fs::copy_file(file, tmp / "copy");
  fs::rename(tmp / "copy", file);
  set_mtime_ns(file, checks().at(file).identity.mtime_ns);
  Start third(dir, checks_file);
  EXPECT_EQ(third.checked(), 1u);
}

// A file changed since its check (in place, same size) is read and checked again: a valid one
// updates its entry and check, an invalid one ends the start as it would without checks.
TEST_F(SkinChecksTest, ChangedFilesAreCheckedAgain) {
  using namespace tw::test;
  Start first(dir, checks_file);
  const auto file = dir / (std::string(kUuid1) + ".json");
  const std::string before = read_file(file);

  write_file(file, tw::skins::serialize_entry(valid_entry(kUuid1, 2, "Owl")));
  ASSERT_EQ(read_file(file).size(), before.size());
  let_file_clock_tick(tmp.path());
  Start renamed(dir, checks_file);
  EXPECT_EQ(renamed.checked(), 1u);
  EXPECT_EQ(renamed.catalog->entries.at(std::string("skin-") + kUuid1).name, "Owl");
  EXPECT_EQ(checks().at(file).name, "Owl");

  auto broken = valid_entry(kUuid1, 2, "Owl");
  broken.bundle["skin"]["cursor"]["layers"][0]["asset"] = "assets/c.png";
  std::string text = tw::skins::serialize_entry(broken);
  ASSERT_EQ(text.size(), before.size());
  write_file(file, text);
  Start failed(dir, checks_file);
  EXPECT_EQ(failed.loaded.error(), "皮肤文件 " + file.string() + " 未通过检查：图层素材不存在");
  EXPECT_EQ(failed.loaded.error(), tw::skins::load_skins_folder(dir).error());

  // A removed file drops out of the checks.
  fs::remove(file);
  Start removed(dir, checks_file);
  EXPECT_EQ(removed.checked(), 0u);
  EXPECT_EQ(removed.catalog->entries.size(), 2u);
  EXPECT_EQ(checks().size(), 2u);
  EXPECT_FALSE(checks().contains(file));
}

// The checks file is only a cache: whatever is wrong with it, every file is checked in full,
// the start goes on, and the file is written again where it can be.
TEST_F(SkinChecksTest, DamagedChecksMeanAFullCheck) {
  Start first(dir, checks_file);
  const std::string good = tw::test::read_file(checks_file);
  auto edited = [&good](const std::function<void(nlohmann::json&)>& edit) {
    auto doc = nlohmann::json::parse(good);
    edit(doc);
    return doc.dump();
  };
  struct Case { const char* name; std::string content; } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not UTF-8", "\xff" + good},
      {"another format", edited([](auto& d) { d["format"] = 2; })},
      // Written by a program whose checks let through what these no longer do.
      {"earlier checks", edited([](auto& d) { d["checks"] = tw::skins::kSkinChecksVersion - 1; })},
      {"checks of no version", edited([](auto& d) { d.erase("checks"); })},
      {"another folder", edited([](auto& d) { d["folder"] = "/elsewhere/skins"; })},
      {"a record of the wrong type", edited([](auto& d) { d["skins"][1]["inode"] = "1"; })},
      {"a record without a member", edited([](auto& d) { d["skins"][2].erase("digest"); })},
      {"a file outside the folder", edited([](auto& d) { d["skins"][0]["file"] = "../x.json"; })},
      {"an id that is none", edited([](auto& d) { d["skins"][0]["id"] = "x"; })},
      {"a name not as shown", edited([](auto& d) { d["skins"][0]["name"] = "S\u202eexe.gnp"; })},
  };
  for (const auto& c : cases) {
    tw::test::write_file(checks_file, c.content);
    EXPECT_TRUE(checks().empty()) << c.name;
    Start start(dir, checks_file);
    EXPECT_EQ(start.checked(), 3u) << c.name;
    EXPECT_EQ(start.catalog->entries, first.catalog->entries) << c.name;
    EXPECT_EQ(checks().size(), 3u) << c.name;
  }

  // Missing, or a folder where the file should be (neither read nor written).
  fs::remove(checks_file);
  EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
  fs::remove(checks_file);
  fs::create_directories(checks_file);
  EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
  EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
  EXPECT_TRUE(fs::is_directory(checks_file));

  // Anything but a regular file is not even opened: a FIFO would hold the start, a device
  // never end its read. Each is replaced by the checks written.
  fs::remove(checks_file);
  ASSERT_EQ(::mkfifo(checks_file.c_str(), 0600), 0);
  EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(checks_file)));
  fs::remove(checks_file);
  fs::create_symlink("/dev/zero", checks_file);
  EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(checks_file)));
  fs::remove(checks_file);

  // A file of another user could let any skin file through unread.
  if (::geteuid() == 0) {
    Start written(dir, checks_file);
    ASSERT_EQ(::chown(checks_file.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(checks().empty());
    EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
  }

  // Checks written within the clock tick of a file's last change are not trusted.
  fs::remove(checks_file);
  Start again(dir, checks_file);
  std::int64_t first_change = INT64_MAX;
  for (const auto& [file, check] : checks()) first_change = std::min(first_change, check.identity.ctime_ns);
  set_mtime_ns(checks_file, first_change);
  EXPECT_TRUE(checks().empty());
  EXPECT_EQ(Start(dir, checks_file).checked(), 3u);
}

TEST(SkinCatalogList, NameIsEmptyUnlessAString) {
  tw::skins::SkinCatalog catalog;
  catalog.entries["skin-b"] = tw::skins::skin_info({{}, json::parse(R"({"skin":{"name":7}})")}, {});
  catalog.entries["skin-a"] = tw::skins::skin_info({{}, json::parse(R"({"skin":{"name":" Spaced  "}})")}, {});
  catalog.entries["skin-"] = tw::skins::skin_info({{}, json::parse(R"([1])")}, {});
  catalog.entries["skin-c"] = tw::skins::skin_info({{}, json::parse(R"({"skin":"x"})")}, {});
  catalog.entries["skin-d"] = tw::skins::skin_info({{}, json::parse(R"({"other":{}})")}, {});
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tw::skins::list_skins(catalog),
            (Pairs{{"skin-", ""}, {"skin-a", " Spaced  "}, {"skin-b", ""}, {"skin-c", ""}, {"skin-d", ""}}));
  tw::skins::SkinCatalog empty;
  EXPECT_TRUE(tw::skins::list_skins(empty).empty());
}

}  // namespace
