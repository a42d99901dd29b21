/*
 * Checks the skin version record in JSON both ways, the reader for whole version lists, the bundle
 * reader that keeps only some members, and the reader for stored entries. Most cases go through
 * parsed(). It reads one Version, calls finish() so that text left after the value is an error,
 * and writes the result back out. One string comparison then covers reading and writing. Failures
 * come back as "ERR " plus the message, so good and bad inputs share one form of table. The
 * messages are compared as exact texts, so any change of wording breaks these tests.
 */
#include "skins/version.hpp"

#include <gtest/gtest.h>

namespace {

using tw::base::JsonReader;
using tw::skins::Version;

// A parse error is returned before finish() is tried, so trailing text is only looked at after a
// complete Version has been read.
std::string parsed(const std::string& text) {
  JsonReader r(text);
  auto v = tw::skins::parse_version(r);
  if (!v) return "ERR " + v.error().message;
  if (auto f = r.finish(); !f) return "ERR " + f.error().message;
  return tw::skins::serialize_version(*v);
}

TEST(Version, WritesItsFourMembersInOrder) {
  // Output always has all four members in the order id, revision, digest, received, and received
  // is written even when it is 0.
  EXPECT_EQ(tw::skins::serialize_version(Version{"a", 7, "b", 0}), R"({"id":"a","revision":7,"digest":"b","received":0})");
  // The largest u64 revision is written out in full digits. The quote and newline in the id come
  // back escaped as \" and \n, and the empty digest stays "".
  EXPECT_EQ(tw::skins::serialize_version(Version{"q\"\n", 18446744073709551615ull, "", 3}),
            R"({"id":"q\"\n","revision":18446744073709551615,"digest":"","received":3})");
}

TEST(Version, ReadsObjectsAndArrays) {
  struct Case { const char* in; const char* out; } cases[] = {
      {R"({"id":"a","revision":3,"digest":"d","received":2})", R"({"id":"a","revision":3,"digest":"d","received":2})"},
      {R"( {"digest":"d","extra":{"x":[1,{}]},"revision":3,"id":"a"})", R"({"id":"a","revision":3,"digest":"d","received":0})"},
      {R"(["a",3,"d"])", R"({"id":"a","revision":3,"digest":"d","received":0})"},
      {R"(["a",3,"d",4])", R"({"id":"a","revision":3,"digest":"d","received":4})"},
      {R"({"id":"\u00e9","revision":18446744073709551615,"digest":"d"})", "{\"id\":\"\xc3\xa9\",\"revision\":18446744073709551615,\"digest\":\"d\",\"received\":0}"},
  };
  // The input follows a mismatch so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.in), c.out) << c.in;
}

TEST(Version, NamesEveryFault) {
  // The missing field named is the first one absent in the order id, revision, digest: {} and
  // {"revision":1} both name id. received is never required but is still refused when repeated.
  // revision must be a non-negative integer, and a float, a negative number, a string and null
  // each get their own message. Arrays shorter than 3 name the 4-element form, while extra
  // elements, a trailing comma and bare scalars fail with the texts given.
  struct Case { const char* in; const char* error; } cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `revision`"},
      {R"({"revision":1})", "missing field `id`"},
      {R"({"id":"a","revision":1})", "missing field `digest`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","revision":1,"digest":"d","received":1,"received":2})", "duplicate field `received`"},
      {R"({"id":"a","revision":3.0,"digest":"d"})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"id":"a","revision":-1,"digest":"d"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","revision":"3","digest":"d"})", "invalid type: string \"3\", expected u64"},
      {R"({"id":"a","revision":null,"digest":"d"})", "invalid type: null, expected u64"},
      {R"({"id":5,"revision":1,"digest":"d"})", "invalid type: integer `5`, expected a string"},
      {R"(["a",3])", "invalid length 2, expected struct Version with 4 elements"},
      {R"([])", "invalid length 0, expected struct Version with 4 elements"},
      {R"(["a",3,"d",4,5])", "trailing characters"},
      {R"(["a",3,"d",])", "trailing comma"},
      {R"("a")", "invalid type: string \"a\", expected struct Version"},
      {R"(7)", "invalid type: integer `7`, expected struct Version"},
      {R"(null)", "invalid type: null, expected struct Version"},
  };
  // Each expected message is prefixed as parsed() prefixes it.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.in), std::string("ERR ") + c.error) << c.in;
}

TEST(Version, ErrorsCarryTheirPosition) {
  JsonReader r("{\n  \"id\": \"a\",\n  \"id\": \"b\"}");
  auto v = tw::skins::parse_version(r);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().to_string(), "duplicate field `id` at line 3 column 6");
}

TEST(VersionList, ReadsWholeListsOnly) {
  // Whitespace around the list is allowed, and object and array forms may be mixed in one list.
  auto list = tw::skins::read_version_list(R"( [{"id":"a","revision":1,"digest":"d"}, ["b",2,"e",2]] )");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1], (Version{"b", 2, "e", 2}));
  EXPECT_TRUE(tw::skins::read_version_list("[]").value().empty());
  // Rejected are: empty text, an object, an unclosed list, an element that is no Version, an
  // element missing digest, a trailing comma, two lists in a row, and bytes before the list.
  for (const char* bad : {"", "{}", "[", "[1]", R"([{"id":"a","revision":1}])", R"([["a",1,"d"],])", "[] []", "\xEF\xBB\xBF[]"})
    EXPECT_FALSE(tw::skins::read_version_list(bad).has_value()) << bad;
}

// Only `skin` and `images` are kept; whatever else a bundle holds is checked as JSON and
// skipped without being built.
TEST(SkinBundle, KeepsOnlyTheMembersThatAreRead) {
  // deep nests 10,000 arrays, which is more than default_json_depth allows for a kept member.
  // padding is one array of 450,000 empty objects. Both go into members that are skipped.
  std::string deep;
  for (int i = 0; i < 10'000; ++i) deep += '[';
  deep += std::string(10'000, ']');
  std::string padding = "[";
  for (int i = 0; i < 450'000; ++i) padding += i ? ",{}" : "{}";
  padding += "]";
  // dump() writes images before skin whatever the input order. A repeated skin keeps the last
  // value, and a bundle that is not an object is kept whole.
  struct Case { std::string in; std::string kept; } cases[] = {
      {R"({"skin":{"a":1},"images":{"x":"y"}})", R"({"images":{"x":"y"},"skin":{"a":1}})"},
      {R"({"junk":)" + padding + R"(,"skin":{},"deep":)" + deep + R"(,"images":{}})", R"({"images":{},"skin":{}})"},
      {R"({"skin":1,"skin":2})", R"({"skin":2})"},
      {R"({"other":0})", "{}"},
      {"[1]", "[1]"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    auto b = tw::skins::parse_skin_bundle(c.in, tw::base::default_json_depth);
    // Only the first 60 characters are printed, because some inputs run to hundreds of thousands
    // of characters.
    ASSERT_TRUE(b.has_value()) << c.in.substr(0, 60) << ": " << b.error().to_string();
    EXPECT_EQ(b->dump(), c.kept) << c.in.substr(0, 60);
  }
  // A member that is skipped is still read as JSON; the kept ones keep the depth limit.
  for (const std::string& bad : std::vector<std::string>{R"({"junk":[1,],"skin":{}})", R"({"junk":{"a"}})",
                                                          R"({"skin":{}} x)", R"({"skin":)" + deep + "}"}) {
    // Expected failures: a malformed skipped array, a malformed skipped object, text after the
    // bundle, and a kept skin nested deeper than the limit.
    EXPECT_FALSE(tw::skins::parse_skin_bundle(bad, tw::base::default_json_depth).has_value()) << bad.substr(0, 60);
  }
}

TEST(SkinEntry, ReadsFileForms) {
  // Members other than version and bundle are skipped. Inside the bundle, skin and images are kept
  // as they are.
  auto e = tw::skins::read_skin_entry(R"({"bundle":{"skin":1,"images":[2.5]},"other":0,"version":{"id":"x","revision":2,"digest":"d"}})");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->version, (Version{"x", 2, "d", 0}));
  // An entry is written with version first, its received filled in as 0, and then the bundle.
  EXPECT_EQ(tw::skins::serialize_entry(*e),
            R"({"version":{"id":"x","revision":2,"digest":"d","received":0},"bundle":{"images":[2.5],"skin":1}})");
  // The array form is [version, bundle], and a null bundle is accepted.
  EXPECT_TRUE(tw::skins::read_skin_entry(R"([["x",2,"d"], null])").has_value());

  // The last case has an invalid UTF-8 byte inside a string. It must fail, but its message is not
  // fixed.
  struct Case { const char* in; const char* error; } cases[] = {
      {R"({"version":["x",2,"d"]})", "missing field `bundle`"},
      {R"({"bundle":1})", "missing field `version`"},
      {R"({})", "missing field `version`"},
      {R"({"bundle":1,"bundle":2})", "duplicate field `bundle`"},
      {R"([["x",2,"d"]])", "invalid length 1, expected struct Entry with 2 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry"},
      {R"({"version":["x",2,"d"],"bundle":1} x)", "trailing characters"},
      {"{\"version\":[\"x\",2,\"d\"],\"bundle\":\"\xff\"}", nullptr},
  };
  for (const auto& c : cases) {
    auto r = tw::skins::read_skin_entry(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    // A null error means only the failure itself is checked.
    if (c.error) {
      EXPECT_EQ(r.error().message, c.error) << c.in;
    }
  }
}

}  // namespace
