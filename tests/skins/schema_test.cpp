// GCC 12 misreads the destructors of large aggregate tables of json values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "skins/schema.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "skins/pattern.hpp"

namespace {

using nlohmann::json;
using tw::skins::Pattern;
using tw::skins::skin_schema_validator;

json full_document() {
  return json::parse(R"({
    "formatVersion": 1, "name": "Fox", "author": "",
    "cursor": {"size": 48, "hotspot": [14.7, 14.7], "layers": [
      {"asset": "assets/A_b-9.webp", "motion": "float", "duration": 150, "actions": [
        {"event": "click", "duration": 50, "frames": [{"offset": 0}, {"offset": 1, "x": -48, "y": 48,
          "angle": 720, "scale": 4, "opacity": 1}]},
        {"event": "click", "duration": 3000, "frames": [{"offset": 0}, {"offset": 1}]}]},
      {"asset": "assets/b.png", "actions": []}]},
    "click": {"asset": "assets/b.png", "count": 24, "size": 2},
    "trail": {"asset": "assets/b.png", "spacing": 4.5, "size": 2.5, "duration": 100},
    "companion": {"asset": "assets/b.png", "count": 12, "size": 64, "radius": 2, "period": 10000},
    "selection": {"color": "#49ABcd", "asset": "assets/b.svg"}
  })");
}

// The first error as the skin check words it: path, blank, description.
std::string first(const json& doc) {
  // An error at the document root has an empty instance path. The result then begins with a blank,
  // as in `" null is not of type \"object\""`.
  auto e = skin_schema_validator().first_error(doc);
  return e ? e->instance_path + " " + e->description : "valid";
}

// One edit applied to a fresh copy of `full_document()` before it is validated.
struct Change {
  const char* pointer;  // "" replaces the document
  json value;           // discarded: remove the member
};

// `doc` arrives by value, so each case edits its own copy. Assigning through a pointer creates any
// members along the path that are missing. Removing `/cursor/hotspot` erases the key `hotspot`
// from the object at `/cursor`.
json apply(json doc, const Change& c) {
  if (std::string(c.pointer).empty()) return c.value;
  const json::json_pointer p(c.pointer);
  if (c.value.is_discarded()) {
    doc[p.parent_pointer()].erase(p.back());
  } else {
    doc[p] = c.value;
  }
  return doc;
}

// A parser never produces a discarded value, so it can serve as the remove marker in `Change`
// without clashing with any real member value.
const json kRemove = json(json::value_t::discarded);

TEST(SkinSchema, FullDocumentIsValid) { EXPECT_EQ(first(full_document()), "valid"); }

// Each case puts one member exactly on a limit, or drops an optional member, and the document must
// still pass. `name64` holds 64 characters but 192 UTF-8 bytes, so the name length is counted in
// characters. The 65-character case below is rejected.
TEST(SkinSchema, AcceptsBoundaryValues) {
  const std::string name64 = [] { std::string s; for (int i = 0; i < 64; ++i) s += "狐"; return s; }();
  json eight_layers = json::array();
  for (int i = 0; i < 8; ++i) eight_layers.push_back({{"asset", "assets/b.png"}});
  json twelve_actions = json::array();
  for (int i = 0; i < 12; ++i)
    twelve_actions.push_back({{"event", "idle"}, {"duration", 50}, {"frames", {{{"offset", 0}}, {{"offset", 1}}}}});
  json frames32 = json::array();
  // The 32 offsets run from 0 to exactly 1 (31/31.0) in equal steps.
  for (int i = 0; i < 32; ++i) frames32.push_back({{"offset", i / 31.0}});
  const Change cases[] = {
      {"/name", name64},
      {"/cursor/hotspot", {0, 48}},
      {"/cursor/size", 16},
      {"/cursor/size", 128},
      {"/cursor/size", 32.0},
      {"/cursor/layers", eight_layers},
      {"/cursor/layers/0/actions", twelve_actions},
      {"/cursor/layers/0/actions/0/frames", frames32},
      {"/cursor/layers/0/duration", 10000},
      {"/cursor/layers/0/actions/0/frames/1/angle", -720},
      {"/cursor/layers/0/actions/0/frames/1/scale", 0},
      {"/formatVersion", 1.0},
      {"/author", kRemove},
      {"/click", kRemove},
      {"/selection/asset", kRemove},
  };
  // On failure, the message names the pointer and the dumped value that broke validity.
  for (const auto& c : cases) EXPECT_EQ(first(apply(full_document(), c)), "valid") << c.pointer << " " << c.value.dump();
}

TEST(SkinSchema, WordsTheFirstErrorPerKeyword) {
  const std::string name65 = [] { std::string s; for (int i = 0; i < 65; ++i) s += "狐"; return s; }();
  json nine = json::array();
  for (int i = 0; i < 9; ++i) nine.push_back({{"asset", "assets/b.png"}});
  // Messages quote the pattern as its JSON dump, quotes included, so the expected text carries
  // them too.
  const std::string asset_pattern = R"("^assets/[A-Za-z0-9_-]+\.(svg|png|webp)$")";
  // Required members are reported at the object that lacks them, not at the missing member's own
  // path. A replaced root missing both `cursor` and later members reports `cursor` first, which
  // shows the list order is followed.
  struct Case { Change change; std::string expected; } cases[] = {
      // type
      {{"", nullptr}, R"( null is not of type "object")"},
      {{"", json::array()}, R"( [] is not of type "object")"},
      {{"/cursor/size", 32.5}, R"(/cursor/size 32.5 is not of type "integer")"},
      {{"/companion/size", 4.5}, R"(/companion/size 4.5 is not of type "integer")"},
      {{"/cursor/hotspot", {"a", "b"}}, R"(/cursor/hotspot/0 "a" is not of type "number")"},
      {{"/name", 5}, R"(/name 5 is not of type "string")"},
      // const
      {{"/formatVersion", 2}, "/formatVersion 1 was expected"},
      {{"/formatVersion", "1"}, "/formatVersion 1 was expected"},
      // required, in list order, at the object
      {{"", {{"formatVersion", 1}, {"name", "x"}}}, R"( "cursor" is a required property)"},
      {{"/name", kRemove}, R"( "name" is a required property)"},
      {{"/cursor/hotspot", kRemove}, R"(/cursor "hotspot" is a required property)"},
      {{"/selection/color", kRemove}, R"(/selection "color" is a required property)"},
      {{"/cursor/layers/0/actions/0/duration", kRemove}, R"(/cursor/layers/0/actions/0 "duration" is a required property)"},
      {{"/cursor/layers/0/actions/0/frames/0/offset", kRemove}, R"(/cursor/layers/0/actions/0/frames/0 "offset" is a required property)"},
      // additionalProperties
      {{"/version", 1}, " Additional properties are not allowed ('version' was unexpected)"},
      {{"/cursor/layers/0/actions/0/frames/0/color", "red"}, "/cursor/layers/0/actions/0/frames/0 Additional properties are not allowed ('color' was unexpected)"},
      {{"/companion/speed", 1}, "/companion Additional properties are not allowed ('speed' was unexpected)"},
      {{"/cursor/layers/1/a~0b", 1}, "/cursor/layers/1 Additional properties are not allowed ('a~b' was unexpected)"},
      // minLength / maxLength
      {{"/name", ""}, R"(/name "" is shorter than 1 character)"},
      {{"/name", name65}, "/name \"" + name65 + "\" is longer than 64 characters"},
      // minimum / maximum
      {{"/cursor/size", 15}, "/cursor/size 15 is less than the minimum of 16"},
      {{"/cursor/size", 129}, "/cursor/size 129 is greater than the maximum of 128"},
      {{"/cursor/hotspot", {24, 48.5}}, "/cursor/hotspot/1 48.5 is greater than the maximum of 48"},
      {{"/cursor/hotspot", {-1, 10}}, "/cursor/hotspot/0 -1 is less than the minimum of 0"},
      {{"/cursor/layers/0/duration", 149}, "/cursor/layers/0/duration 149 is less than the minimum of 150"},
      {{"/cursor/layers/0/duration", 10001}, "/cursor/layers/0/duration 10001 is greater than the maximum of 10000"},
      {{"/cursor/layers/0/actions/0/frames/1/scale", 4.01}, "/cursor/layers/0/actions/0/frames/1/scale 4.01 is greater than the maximum of 4"},
      {{"/cursor/layers/0/actions/0/frames/1/opacity", 1.5}, "/cursor/layers/0/actions/0/frames/1/opacity 1.5 is greater than the maximum of 1"},
      {{"/click/count", 0}, "/click/count 0 is less than the minimum of 1"},
      {{"/click/count", 25}, "/click/count 25 is greater than the maximum of 24"},
      {{"/companion/period", 299}, "/companion/period 299 is less than the minimum of 300"},
      {{"/cursor/layers/0/actions/0/frames/1/opacity", -1e-7}, "/cursor/layers/0/actions/0/frames/1/opacity -1e-7 is less than the minimum of 0"},
      {{"/cursor/layers/0/actions/0/frames/1/scale", 1e20}, "/cursor/layers/0/actions/0/frames/1/scale 1e20 is greater than the maximum of 4"},
      {{"/cursor/layers/0/duration", 1e16}, "/cursor/layers/0/duration 1e16 is greater than the maximum of 10000"},
      {{"/cursor/hotspot", {1e20, 0, 0.5}}, "/cursor/hotspot [1e20,0,0.5] has more than 2 items"},
      // minItems / maxItems
      {{"/cursor/hotspot", {24}}, "/cursor/hotspot [24] has less than 2 items"},
      {{"/cursor/hotspot", {24, 24, 0}}, "/cursor/hotspot [24,24,0] has more than 2 items"},
      {{"/cursor/layers", json::array()}, "/cursor/layers [] has less than 1 item"},
      {{"/cursor/layers", nine}, "/cursor/layers " + nine.dump() + " has more than 8 items"},
      {{"/cursor/layers/0/actions/0/frames", {{{"offset", 0}}}}, R"(/cursor/layers/0/actions/0/frames [{"offset":0}] has less than 2 items)"},
      // enum
      {{"/cursor/layers/0/motion", "spin"}, R"(/cursor/layers/0/motion "spin" is not one of ["still","float","sway","pulse"])"},
      {{"/cursor/layers/0/actions/0/event", "Click"}, R"(/cursor/layers/0/actions/0/event "Click" is not one of ["activate","idle","moveStart","pointerDown","pointerUp","click","dragStart","dragEnd","selectionEnter","selectionLeave"])"},
      // pattern
      {{"/cursor/layers/0/asset", "assets/a b.png"}, R"(/cursor/layers/0/asset "assets/a b.png" does not match )" + asset_pattern},
      {{"/click/asset", "assets/a.PNG"}, R"(/click/asset "assets/a.PNG" does not match )" + asset_pattern},
      {{"/click/asset", "images/a.png"}, R"(/click/asset "images/a.png" does not match )" + asset_pattern},
      {{"/click/asset", "assets/.png"}, R"(/click/asset "assets/.png" does not match )" + asset_pattern},
      {{"/click/asset", "assets/a.png\n"}, R"(/click/asset "assets/a.png\n" does not match )" + asset_pattern},
      {{"/click/asset", "/assets/a.png"}, R"(/click/asset "/assets/a.png" does not match )" + asset_pattern},
      {{"/click/asset", "assets/x/a.png"}, R"(/click/asset "assets/x/a.png" does not match )" + asset_pattern},
      {{"/click/asset", "assets/a.b.png"}, R"(/click/asset "assets/a.b.png" does not match )" + asset_pattern},
      {{"/click/asset", "assets/a.gif"}, R"(/click/asset "assets/a.gif" does not match )" + asset_pattern},
      {{"/selection/color", "#49ABC"}, R"(/selection/color "#49ABC" does not match "^#[0-9A-Fa-f]{6}$")"},
      {{"/selection/color", "49ABCD"}, R"(/selection/color "49ABCD" does not match "^#[0-9A-Fa-f]{6}$")"},
      {{"/selection/color", "#49ABCDE"}, R"(/selection/color "#49ABCDE" does not match "^#[0-9A-Fa-f]{6}$")"},
  };
  // Each case starts from a fresh `full_document()`, so one case's edit never leaks into the next.
  for (const auto& c : cases) EXPECT_EQ(first(apply(full_document(), c.change)), c.expected) << c.change.pointer;
}

// With a bad listed member and two unexpected ones, `errors` gives the listed member's failure
// first. All unexpected names then come in a single additionalProperties error, in sorted order,
// so `aaa` appears before `zzz`.
TEST(SkinSchema, ReportsListedMembersBeforeUnexpectedOnes) {
  json doc = full_document();
  doc["zzz"] = 1;
  doc["aaa"] = 1;
  doc["name"] = "";
  const auto all = skin_schema_validator().errors(doc);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].instance_path, "/name");
  EXPECT_EQ(all[1].description, "Additional properties are not allowed ('aaa', 'zzz' were unexpected)");
}

// Four threads ask for the validator at once, and every one must get the same address. This shows
// it is built only once even when first used concurrently.
TEST(SkinSchema, ConcurrentFirstUseBuildsOneValidator) {
  const tw::skins::SchemaValidator* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot. Joining below makes those writes visible before the
  // slots are compared.
  for (auto& s : seen) threads.emplace_back([&s] { s = &skin_schema_validator(); });
  for (auto& t : threads) t.join();
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

// For each of these schemas, `compile` returns no value instead of producing a validator that
// would silently skip what it does not support.
TEST(SkinSchema, RefusesKeywordsItCannotCheck) {
  for (const char* text : {R"({"format": "uri"})", R"({"oneOf": []})", R"({"$ref": "#/definitions/x"})",
                           R"({"additionalProperties": true})", R"({"pattern": "a.b"})"}) {
    EXPECT_FALSE(tw::skins::SchemaValidator::compile(json::parse(text)).has_value()) << text;
  }
}

// `search` looks for a match anywhere in the text unless the pattern is anchored. `$` matches only
// at the very end, so `c$` fails on `"abc\n"`. The long inputs (200000 and 300000 characters) must
// still give an answer.
TEST(Pattern, SearchesLikeEcmaScript) {
  struct Case { const char* pattern; std::string text; bool found; } cases[] = {
      {"^ab+c$", "abbbc", true},
      {"^ab+c$", "ac", false},
      {"b{2}", "abbc", true},
      {"^b{2}$", "bbb", false},
      {"^(x|yz)*$", "xyzx", true},
      {"^(x|yz)*$", "xy", false},
      {"^a?$", "", true},
      {"^[a-c\\-]{1,3}$", "a-c", true},
      {"^[a-c\\-]{1,3}$", "a-cd", false},
      {"c$", "abc\n", false},
      {"^a", std::string(200000, 'b'), false},
      {"^[A-Za-z0-9_-]+\\.png$", std::string(300000, 'a') + ".png", true},
  };
  for (const auto& c : cases) {
    auto p = Pattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    // Only the first 20 characters of the text go into a failure message, so the long inputs do
    // not flood the output.
    EXPECT_EQ(p->search(c.text), c.found) << c.pattern << " on " << c.text.substr(0, 20);
  }
}

}  // namespace
