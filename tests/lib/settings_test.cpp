/*
 * Checks that settings text is read in its object and array forms, that faults carry a line
 * position, and that writing produces one exact key order and number form. It then covers loading
 * and saving through the fixture's settings file and config directory: missing files, read and
 * write failures, and concurrent commits. The table test builds each expected value with `with`
 * and compares it to what parse_settings returns. The file tests write to settings_file(), call
 * the core functions and read the file back with read_file.
 */
#include "core_fixture.hpp"

#include "base/atomic_write.hpp"
#include "lib/apply.hpp"

#include <thread>

namespace tw::test {
namespace {

using core::Settings;

class SettingsFile : public CoreFixture {};

// The exact text the writer must produce for default_settings(). The key order and the "1.0" form
// both matter. Characters 8 to 11 are "0.55", which the save test below replaces to get the lerp-1
// form.
constexpr const char* kDefaultsText =
    R"({"lerp":0.55,"scale":1.0,"pack":"brand","enabled":true,"hide_real":false,"spotlight":false,)"
    R"("present_auto":false,"sel_hi":false,"precision":false})";

// Starts from a default Settings and applies f, so each expected value names only the fields that
// differ from the defaults.
Settings with(std::function<void(Settings&)> f) {
  Settings s;
  f(s);
  return s;
}

TEST(SettingsReading, Table) {
  struct Case {
    std::string text;
    std::optional<Settings> want;  // none: a fault
  };
  // An empty object, the full defaults text, an object padded with whitespace and an empty array
  // must all read as these defaults.
  const Settings d;
  // Unknown keys are skipped, and "Lerp" counts as unknown because keys are case-sensitive. A
  // known key with the wrong type faults instead of being skipped. The array form is positional:
  // lerp, scale, pack, enabled, then hide_real, spotlight, present_auto, sel_hi and precision, so
  // a tenth element faults. Duplicate keys, an overflowing number, a leading byte-order mark,
  // trailing text, a non-container top level and a trailing comma all fault.
  const std::vector<Case> cases = {
      {"{}", d},
      {kDefaultsText, d},
      {" \t\r\n{}\n ", d},
      {R"({"lerp":5})", with([](Settings& s) { s.lerp = 5.0; })},
      {R"({"lerp":1,"scale":-3e2})", with([](Settings& s) { s.lerp = 1.0, s.scale = -300.0; })},
      {R"({"pack":"skin-x\u00e9","enabled":false})", with([](Settings& s) { s.pack = "skin-x\xC3\xA9", s.enabled = false; })},
      {R"({"Lerp":"x","other":{"a":[1,{"b":null}]},"pack":"zen"})", with([](Settings& s) { s.pack = "zen"; })},
      {"[]", d},
      {R"([0.3,2,"orange"])", with([](Settings& s) { s.lerp = 0.3, s.scale = 2.0, s.pack = "orange"; })},
      {R"([0.3,2,"gun",false,true,true,true,true,true])", with([](Settings& s) {
         // The comma operator performs each assignment left to right within one statement.
         s.lerp = 0.3, s.scale = 2.0, s.pack = "gun", s.enabled = false;
         s.hide_real = s.spotlight = s.present_auto = s.sel_hi = s.precision = true;
       })},
      {R"([0.3,2,"gun",false,true,true,true,true,true,1])", std::nullopt},
      {R"([[0.3]])", std::nullopt},
      {R"({"lerp":"0.5"})", std::nullopt},
      {R"({"enabled":1})", std::nullopt},
      {R"({"pack":null})", std::nullopt},
      {R"({"scale":{}})", std::nullopt},
      {R"({"lerp":0.5,"lerp":0.5})", std::nullopt},
      {R"({"lerp":1e400})", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"", std::nullopt},
      {"{} x", std::nullopt},
      {"{}{}", std::nullopt},
      {"null", std::nullopt},
      {"\"brand\"", std::nullopt},
      {"{\"lerp\":0.5,}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = core::parse_settings(c.text);
    if (c.want) {
      // ASSERT ends the test at the first text that unexpectedly fails and prints the parser's
      // message.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
      if (!got) {
        // Every fault message must mention "line" so a user can find the bad spot in the file.
        EXPECT_NE(got.error().find("line"), std::string::npos) << got.error();
      }
    }
  }
}

TEST(SettingsWriting, FileForm) {
  EXPECT_EQ(core::settings_to_json(core::default_settings()), kDefaultsText);
  // 0.1 + 0.2 has no exact double, so the shortest round-trip form is 0.30000000000000004. The
  // pack value mixes a quote, a backslash, a newline and a multi-byte UTF-8 character.
  Settings s = with([](Settings& v) { v.lerp = 1.0, v.scale = 0.1 + 0.2, v.pack = "a\"b\\c\n\xE4\xB8\xAD"; });
  std::string text = core::settings_to_json(s);
  // A quote, a backslash and a newline are escaped, non-ASCII is written raw, and a whole lerp
  // keeps its ".0".
  EXPECT_NE(text.find(R"("lerp":1.0,"scale":0.30000000000000004,"pack":"a\"b\\c\n中")"), std::string::npos) << text;
  // The written text must parse back to the same Settings.
  EXPECT_EQ(core::parse_settings(text).value(), s);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
  auto s = core::load_settings(core());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, core::default_settings());
  // Loading from a missing file must not create the config directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(config_dir()));
}

TEST_F(SettingsFile, ReadFailuresAndFaults) {
  write_file(settings_file(), "{\"lerp\":\"x\"}");
  auto bad = core::load_settings(core());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("设置文件无法读取：")) << bad.error();
  EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();

  // A byte that is not valid UTF-8 gets its own message, built from the path and
  // base::invalid_utf8_text.
  write_file(settings_file(), "{\"pack\":\"\xFF\"}");
  EXPECT_EQ(core::load_settings(core()).error(),
            "设置文件 " + settings_file().string() + " 不是 UTF-8 文本：" + std::string(base::invalid_utf8_text));

  std::filesystem::remove(settings_file());
  // A directory at the file path fails in a way that is not a parse fault, yet still yields a
  // non-empty message.
  std::filesystem::create_directories(settings_file());
  auto folder = core::load_settings(core());
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(folder.error().starts_with("设置文件无法读取")) << folder.error();
  EXPECT_FALSE(folder.error().empty());
}

TEST_F(SettingsFile, SaveWritesTheExactFormAndReadsBack) {
  ASSERT_TRUE(core::save_settings(core(), core::default_settings()).has_value());
  EXPECT_EQ(read_file(settings_file()), kDefaultsText);
  // Loading this and saving it again drops the unknown "junk" key and writes lerp as 1.0.
  write_file(settings_file(), R"({"lerp":1,"junk":[1]})");
  auto loaded = core::load_settings(core()).value();
  ASSERT_TRUE(core::save_settings(core(), loaded).has_value());
  EXPECT_EQ(read_file(settings_file()), std::string(kDefaultsText).replace(8, 4, "1.0"));
  // Only the settings file remains, so the atomic write's temporary file was renamed or removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_dir()), {}), 1);  // no temporary left
}

TEST_F(SettingsFile, SaveFailures) {
  // A file where the configuration folder should be.
  write_file(tmp.path() / "config", "x");
  // Fails because a regular file stands where the config directory should be created.
  auto no_dir = core::save_settings(core(), core::default_settings());
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_TRUE(no_dir.error().starts_with("无法创建设置目录：")) << no_dir.error();

  // A folder where the file should be.
  std::filesystem::remove(tmp.path() / "config");
  std::filesystem::create_directories(settings_file());
  auto no_file = core::save_settings(core(), core::default_settings());
  ASSERT_FALSE(no_file.has_value());
  EXPECT_TRUE(no_file.error().starts_with("无法完成保存：")) << no_file.error();
  // Even when the final step fails, the temporary file is removed, leaving only the blocking
  // directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_dir()), {}), 1);  // temporary removed
}

TEST_F(SettingsFile, FailedChangeReportsAndKeepsEverything) {
  core();
  std::filesystem::create_directories(settings_file());
  // change_settings returns false when the save fails. The shared and live settings both stay
  // unchanged, and exactly one operation_error payload is sent, a JSON string.
  EXPECT_FALSE(core::change_settings(core(), [](Settings& s) { s.precision = true; }));
  EXPECT_EQ(shared(), core::default_settings());
  EXPECT_FALSE(live().precision);
  ASSERT_EQ(payloads("qlo:operation_error").size(), 1u);
  EXPECT_TRUE(payloads("qlo:operation_error")[0].starts_with("\"无法完成保存：")) << payloads("qlo:operation_error")[0];
  // No precision message goes out, because nothing changed.
  EXPECT_TRUE(hp.pages.sent("qlo:precision").empty());
}

TEST_F(SettingsFile, OverlappingChangesLoseNothing) {
  core();
  constexpr int kRounds = 40;
  // Each thread commits 40 increments to its own field. If commits overlapped their
  // read-modify-write steps, one thread's increments would be lost.
  auto bump = [&](double Settings::*field) {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(core::commit_settings(core(), [&](Settings& s) { s.*field += 1; }));
  };
  std::thread a(bump, &Settings::lerp), b(bump, &Settings::scale);
  a.join();
  b.join();
  Settings s = shared();
  // 0.55 + 40 = 40.55 and 1.0 + 40 = 41.0. The file must match the shared copy.
  EXPECT_DOUBLE_EQ(s.lerp, 0.55 + kRounds);
  EXPECT_DOUBLE_EQ(s.scale, 1.0 + kRounds);
  EXPECT_EQ(core::parse_settings(read_file(settings_file())).value(), s);
}

TEST_F(SettingsFile, SetPackSwitchesEffectsOn) {
  set_shared(with([](Settings& s) { s.enabled = false; }));
  // Choosing a pack while effects are off also turns them on. The file, the shared copy and the
  // live state all must agree.
  core::set_pack(core(), "orange");
  auto stored = core::parse_settings(read_file(settings_file())).value();
  EXPECT_EQ(stored.pack, "orange");
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(shared(), stored);
  EXPECT_TRUE(live().enabled);
  EXPECT_EQ(live().pack, "orange");
}

}  // namespace
}  // namespace tw::test
