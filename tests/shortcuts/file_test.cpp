/*
 * Checks the shortcut file format. serialize_bindings writes keys in sorted order, two spaces of
 * indent and one member per line. write_shortcuts_file creates missing folders, writes
 * shortcuts.tmp and then renames it over the target, so a failure leaves the target as it was.
 * read_shortcuts_file sorts the file into absent, valid or invalid, leaves bindings empty unless
 * valid and never changes the file. parse_bindings_text reads back what serialize_bindings writes.
 */
#include "shortcuts/file.hpp"

#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

namespace tw::shortcuts {
namespace {

using Kind = StoredBindings::Kind;
using test::read_file;
using test::TempDir;
using test::write_file;

// The exact bytes for the defaults: keys sorted, two-space indent, no trailing newline.
const char* kDefaultFile =
    "{\n"
    "  \"cycle\": \"Ctrl+Alt+KeyC\",\n"
    "  \"hide_real\": \"Ctrl+Alt+KeyH\",\n"
    "  \"precision\": \"Ctrl+Alt+KeyF\",\n"
    "  \"sel_hi\": \"Ctrl+Alt+KeyD\",\n"
    "  \"spotlight\": \"Ctrl+Alt+KeyS\",\n"
    "  \"toggle_enabled\": \"Ctrl+Alt+KeyX\"\n"
    "}";

TEST(ShortcutsFile, WritesTheLayoutAndReadsItBack) {
  TempDir tmp;
  auto path = tmp / "a" / "b" / "shortcuts.json";  // missing parents are created
  ASSERT_TRUE(write_shortcuts_file(path, default_bindings()));
  EXPECT_EQ(read_file(path), kDefaultFile);
  // After a successful write, no temporary file is left behind.
  EXPECT_FALSE(std::filesystem::exists(tmp / "a" / "b" / "shortcuts.tmp"));
  auto back = read_shortcuts_file(path);
  EXPECT_EQ(back.kind, Kind::valid);
  EXPECT_EQ(back.bindings, default_bindings());

  Bindings cleared = default_bindings();
  cleared["sel_hi"] = "";
  ASSERT_TRUE(write_shortcuts_file(path, cleared));  // replaces the earlier file
  EXPECT_NE(read_file(path).find("\n  \"sel_hi\": \"\",\n"), std::string::npos);
  EXPECT_EQ(read_shortcuts_file(path).bindings, cleared);
}

TEST(ShortcutsFile, EscapesStrings) {
  Bindings b = {{"a\"\\", "\b\t\n\f\r\x01\x1f\x7f/é"}};
  EXPECT_EQ(serialize_bindings(b), "{\n  \"a\\\"\\\\\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/é\"\n}");
  auto back = parse_bindings_text(serialize_bindings(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
}

TEST(ShortcutsFile, WriteFailuresLeaveTheTargetAlone) {
  TempDir tmp;
  // The folder cannot be created: a file stands where it should be.
  write_file(tmp / "blocked", "x");
  // A file where the folder should be makes creating the folder fail.
  EXPECT_FALSE(write_shortcuts_file(tmp / "blocked" / "shortcuts.json", default_bindings()));

  // The temporary file cannot be written: a folder stands in its place.
  auto dir = tmp / "cfg";
  write_file(dir / "shortcuts.json", "old");
  std::filesystem::create_directories(dir / "shortcuts.tmp");
  EXPECT_FALSE(write_shortcuts_file(dir / "shortcuts.json", default_bindings()));
  EXPECT_EQ(read_file(dir / "shortcuts.json"), "old");

  // The rename fails: the target is a non-empty folder.
  auto dir2 = tmp / "cfg2";
  // Renaming onto a non-empty folder fails, and the folder stays.
  std::filesystem::create_directories(dir2 / "shortcuts.json" / "inner");
  EXPECT_FALSE(write_shortcuts_file(dir2 / "shortcuts.json", default_bindings()));
  EXPECT_TRUE(std::filesystem::is_directory(dir2 / "shortcuts.json"));
}

TEST(ShortcutsFile, ReadingOutcomes) {
  const std::string valid = kDefaultFile;
  const std::string one_line =
      R"({"cycle":"","hide_real":"","precision":"","sel_hi":"","spotlight":"","toggle_enabled":"F7"})";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    Kind kind;
  };
  // Text that is not UTF-8 counts as absent rather than invalid. For a repeated key the last value
  // wins. A byte-order mark, trailing text, NUL bytes or a comment make the file invalid, as do a
  // non-string value, a wrong key set or a binding that validation refuses.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, Kind::absent},
      {"not UTF-8", "{\"cycle\": \"\xff\"}", Kind::absent},
      {"valid", valid, Kind::valid},
      {"one line", one_line, Kind::valid},
      {"white space around", " \t\r\n" + valid + "\n\n ", Kind::valid},
      {"repeated key, last valid", R"({"cycle":"KeyA",)" + one_line.substr(1), Kind::valid},
      {"repeated key, last invalid", one_line.substr(0, one_line.size() - 1) + R"(,"cycle":"KeyA"})", Kind::invalid},
      {"empty", "", Kind::invalid},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, Kind::invalid},
      {"text after", valid + "x", Kind::invalid},
      {"second object", valid + "{}", Kind::invalid},
      {"NUL after", valid + std::string(1, '\0'), Kind::invalid},
      {"NUL and an object after", valid + std::string(1, '\0') + R"({"junk":1})", Kind::invalid},
      {"number value", R"({"cycle":1,"hide_real":"","precision":"","sel_hi":"","spotlight":"","toggle_enabled":""})",
       Kind::invalid},
      {"null value", R"({"cycle":null,"hide_real":"","precision":"","sel_hi":"","spotlight":"","toggle_enabled":""})",
       Kind::invalid},
      {"nested value",
       R"({"cycle":{"a":"b"},"hide_real":"","precision":"","sel_hi":"","spotlight":"","toggle_enabled":""})",
       Kind::invalid},
      {"array", R"(["cycle"])", Kind::invalid},
      {"string", R"("x")", Kind::invalid},
      {"missing member", R"({"cycle":"","hide_real":"","precision":"","sel_hi":"","spotlight":""})", Kind::invalid},
      {"additional member", one_line.substr(0, one_line.size() - 1) + R"(,"x":""})", Kind::invalid},
      {"refused text", R"({"cycle":"KeyA","hide_real":"","precision":"","sel_hi":"","spotlight":"","toggle_enabled":""})",
       Kind::invalid},
      {"comment", "/* c */" + valid, Kind::invalid},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto path = tmp / "shortcuts.json";
    if (c.content) write_file(path, *c.content);
    auto result = read_shortcuts_file(path);
    EXPECT_EQ(result.kind, c.kind) << c.name;
    // Absent and invalid results both leave bindings empty.
    if (c.kind != Kind::valid) {
      EXPECT_TRUE(result.bindings.empty()) << c.name;
    }
    // Reading never creates, deletes or rewrites the file.
    EXPECT_EQ(std::filesystem::exists(path), c.content.has_value()) << c.name;
    if (c.content) {
      EXPECT_EQ(read_file(path), *c.content) << c.name;
    }
  }
  TempDir tmp;
  // A folder at the file's path reads as absent.
  std::filesystem::create_directories(tmp / "shortcuts.json");
  EXPECT_EQ(read_shortcuts_file(tmp / "shortcuts.json").kind, Kind::absent) << "a folder in its place";
}

}  // namespace
}  // namespace tw::shortcuts
