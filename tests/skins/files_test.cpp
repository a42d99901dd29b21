#include "skins/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/uuid.hpp"

#include <algorithm>
#include <cstdio>

#include "skins/catalog.hpp"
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
      EXPECT_EQ(loaded.error(), read.error());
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
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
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
  struct Case { const char* name; std::function<void(const fs::path&)> make; std::string expected_prefix; } cases[] = {
      {"parse", [](const fs::path& d) { write_file(d / "a.json", "{\"version\":1}"); },
       "invalid type: integer `1`, expected struct Version at line 1 column 12"},
      {"validation", [](const fs::path& d) {
         auto e = valid_entry(kUuid1);
         e.bundle["images"]["assets/a.png"] = 1;
         write_file(d / "a.json", tw::skins::serialize_entry(e));
       }, "图片无效"},
      {"id", [](const fs::path& d) { write_file(d / "a.json", tw::skins::serialize_entry(valid_entry(std::string("skin-") + kUuid1))); },
       tw::base::parse_uuid(std::string("skin-") + kUuid1).error()},
      {"folder named like a skin", [](const fs::path& d) { fs::create_directories(d / "x.json"); }, "Is a directory (os error 21)"},
      // Files are checked on several threads; the first bad one in name order still decides.
      {"first of several", [](const fs::path& d) {
         for (int i = 0; i < 16; ++i)
           write_file(d / (std::to_string(10 + i) + ".json"), tw::skins::serialize_entry(valid_entry(numbered_uuid(i))));
         auto e = valid_entry(kUuid1);
         e.bundle["images"]["assets/a.png"] = 1;
         write_file(d / "17.json", tw::skins::serialize_entry(e));
         write_file(d / "22.json", "{\"version\":1}");
       }, "图片无效"},
      // The read fails before the reader sees the text.
      {"not UTF-8", [](const fs::path& d) { write_file(d / "a.json", "{\"version\":1,\"bundle\":\"\xff\"}"); },
       "file content is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::create_directories(tmp / "skins");
    c.make(tmp / "skins");
    auto r = tw::skins::load_skins_folder(tmp / "skins");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected_prefix) << c.name;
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
  EXPECT_NE(log.find("[warn] 已存皮肤超过 1000 个上限,其余 3 个皮肤文件未载入\n"), std::string::npos) << log;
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
