#include "skins/sync.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "base/utf8.hpp"
#include "base/uuid.hpp"

#include "skins/agent.hpp"
#include "skins/fake_service.hpp"
#include "skins/skin_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/waits.hpp"

// Runs after every successful rename in this process while set: another process's move at
// the worst moment.
std::function<void(const char* from, const char* to)> g_after_rename;

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  const int r = real(from, to);
  if (r == 0 && g_after_rename) {
    auto hook = std::move(g_after_rename);
    g_after_rename = nullptr;
    hook(from, to);
  }
  return r;
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw::skins::Entry;
using tw::skins::Version;
using tw::test::FakeReply;
using tw::test::FakeService;
using namespace tw::test;

std::string key_of(const std::string& canonical) { return "skin-" + canonical; }

class SyncPass : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    target.skins_dir = tmp / "skins";
    target.catalog = &catalog;
    target.announce = [this](const std::string& key) {
      std::lock_guard lock(catalog.mu);  // the entry is in place before the announcement
      events.push_back("announce " + key + (catalog.entries.contains(key) ? "" : " (missing)"));
    };
    target.refresh_ui = [this] { events.push_back("refresh"); };
  }

  // Serves body for the canonical id and returns its digest.
  std::string serve_skin(const std::string& canonical, const std::string& body) {
    service.on("GET /skins/v1/get/" + canonical, FakeReply{200, std::nullopt, body});
    return tw::skins::sha256_hex(body);
  }
  void list(const json& records) { service.on("GET /skins/v1/list", FakeReply{200, std::nullopt, records.dump()}); }
  static json record(const std::string& id, std::uint64_t revision, const std::string& digest, std::uint64_t received) {
    return {{"id", id}, {"revision", revision}, {"digest", digest}, {"received", received}};
  }

  std::expected<void, std::string> pass() {
    auto client = tw::skins::ServiceClient::create({service.origin(), twtest::wait_limit(15)});
    return tw::skins::sync_skins(target, *client, "cred");
  }

  TempDir tmp;
  FakeService service;
  tw::skins::SkinCatalog catalog;
  tw::skins::SyncTarget target;
  std::vector<std::string> events;
};

TEST_F(SyncPass, EmptyListChangesNothing) {
  list(json::array());
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(service.request_lines(), std::vector<std::string>{"GET /skins/v1/list"});
  EXPECT_EQ(service.requests()[0].headers.at("authorization"), "Bearer cred");
  EXPECT_TRUE(catalog.entries.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(SyncPass, NewSkinIsStoredAnnouncedAndAcknowledged) {
  const std::string body = valid_bundle("Fox").dump(2);  // delivered with whitespace
  const std::string digest = serve_skin(kUuid1, body);
  service.on("POST /skins/v1/received", FakeReply{200});
  list(json::array({record(kUuid1, 3, digest, 0)}));

  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(service.request_lines(),
            (std::vector<std::string>{"GET /skins/v1/list", std::string("GET /skins/v1/get/") + kUuid1,
                                      "POST /skins/v1/received"}));
  const auto ack = service.requests()[2];
  EXPECT_EQ(ack.body, R"({"id":")" + std::string(kUuid1) + R"(","revision":3,"digest":")" + digest + R"(","received":0})");
  EXPECT_EQ(ack.headers.at("content-type"), "application/json");
  EXPECT_EQ(events, (std::vector<std::string>{"announce " + key_of(kUuid1), "refresh"}));
  ASSERT_TRUE(catalog.entries.contains(key_of(kUuid1)));
  EXPECT_EQ(catalog.entries[key_of(kUuid1)].version, (Version{kUuid1, 3, digest, 0}));
  const std::string file = read_file(tmp / "skins" / (std::string(kUuid1) + ".json"));
  EXPECT_EQ(file, tw::skins::serialize_entry(tw::skins::find_skin(catalog, key_of(kUuid1)).value()));
  // The catalogue keeps the version, the name and the file, not the bundle.
  EXPECT_EQ(catalog.entries[key_of(kUuid1)].name, "Fox");
  EXPECT_EQ(catalog.entries[key_of(kUuid1)].file, tmp / "skins" / (std::string(kUuid1) + ".json"));
  EXPECT_EQ(file.find('\n'), std::string::npos);

  // Next pass: unchanged and acknowledged by the service, so nothing but the list.
  service.clear_requests();
  events.clear();
  list(json::array({record(kUuid1, 3, digest, 3)}));
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(service.request_lines(), std::vector<std::string>{"GET /skins/v1/list"});
  EXPECT_TRUE(events.empty());

  // Unchanged but not yet recorded as received: only the acknowledgement, on every pass.
  for (int i = 0; i < 2; ++i) {
    service.clear_requests();
    list(json::array({record(kUuid1, 3, digest, 1)}));
    ASSERT_TRUE(pass().has_value());
    EXPECT_EQ(service.request_lines(), (std::vector<std::string>{"GET /skins/v1/list", "POST /skins/v1/received"}));
  }
}

// The pass records the check of every skin it stores, and a new revision replaces its check.
TEST_F(SyncPass, StoredSkinsAreRecordedAsChecked) {
  catalog.folder = target.skins_dir;
  catalog.checks_file = tmp / "cache" / "skin-checks.json";
  service.on("POST /skins/v1/received", FakeReply{200});
  const std::string d1 = serve_skin(kUuid1, valid_bundle("Fox").dump());
  const std::string d2 = serve_skin(kUuid2, valid_bundle("Owl").dump());
  list(json::array({record(kUuid1, 1, d1, 0), record(kUuid2, 1, d2, 0)}));
  ASSERT_TRUE(pass().has_value());
  const std::string d1b = serve_skin(kUuid1, valid_bundle("Fox 2").dump());
  list(json::array({record(kUuid1, 2, d1b, 1), record(kUuid2, 1, d2, 1)}));
  ASSERT_TRUE(pass().has_value());

  // As written (a check newer than the clock tick of the write is left out when read).
  const json written = json::parse(read_file(catalog.checks_file));
  ASSERT_EQ(written["skins"].size(), 2u);
  const json& fox = written["skins"][0];
  const auto file1 = target.skins_dir / (std::string(kUuid1) + ".json");
  const auto identity = tw::base::file_identity(file1).value();
  EXPECT_EQ(fox["file"], std::string(kUuid1) + ".json");
  EXPECT_EQ(fox["revision"], 2);
  EXPECT_EQ(fox["name"], "Fox 2");
  EXPECT_EQ(fox["ctime_ns"], identity.ctime_ns);
  EXPECT_EQ(fox["inode"], identity.inode);
  EXPECT_EQ(written["skins"][1]["file"], std::string(kUuid2) + ".json");

  // The next start's catalogue is the pass's.
  tw::skins::SkinCatalog next;
  next.folder = catalog.folder;
  next.checks_file = catalog.checks_file;
  auto loaded = tw::skins::load_catalog(next);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(next.entries, catalog.entries);
}

// Another process replaces a stored skin file the moment the pass has put it in place: the
// check kept is of the file the pass wrote, so the next start reads the replacement in full
// instead of taking it unread.
TEST_F(SyncPass, StoredFileReplacedAtOnceIsNotTakenForTheChecked) {
  catalog.folder = target.skins_dir;
  catalog.checks_file = tmp / "cache" / "skin-checks.json";
  service.on("POST /skins/v1/received", FakeReply{200});
  const auto file = target.skins_dir / (std::string(kUuid1) + ".json");
  auto broken = valid_entry(kUuid1, 1, "Fox");
  broken.bundle["images"]["assets/a.png"] = "AAAA";
  write_file(tmp / "broken.json", tw::skins::serialize_entry(broken));

  tw::base::FileIdentity written;
  g_after_rename = [&](const char*, const char* to) {
    if (fs::path(to) != file) return;
    written = tw::base::file_identity(file).value();
    fs::rename(tmp / "broken.json", file);
  };
  list(json::array({record(kUuid1, 1, serve_skin(kUuid1, valid_bundle("Fox").dump()), 0)}));
  ASSERT_TRUE(pass().has_value());
  g_after_rename = nullptr;
  // The written file's (its change time moved again when the swap unlinked it).
  EXPECT_EQ(catalog.entries.at(key_of(kUuid1)).identity.inode, written.inode);
  EXPECT_NE(catalog.entries.at(key_of(kUuid1)).identity, tw::base::file_identity(file).value());

  // Checks written again later (another pass), once the clock has moved on, are trusted.
  const auto probe = tmp / "probe";
  write_file(probe, "");
  for (const auto first = fs::last_write_time(probe); fs::last_write_time(probe) == first;) write_file(probe, "");
  ASSERT_TRUE(tw::skins::save_skin_checks(catalog).has_value());
  tw::skins::SkinCatalog next;
  next.folder = catalog.folder;
  next.checks_file = catalog.checks_file;
  auto loaded = tw::skins::load_catalog(next);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "皮肤文件 " + file.string() + " 未通过检查：Invalid PNG signature.");
}

// The run ends (a failed start) while a skin is being downloaded: nothing more is stored.
TEST_F(SyncPass, StoppedPassStoresNothingMore) {
  const std::string d1 = serve_skin(kUuid1, valid_bundle("Fox").dump());
  const std::string d2 = serve_skin(kUuid2, valid_bundle("Owl").dump());
  list(json::array({record(kUuid1, 1, d1, 0), record(kUuid2, 1, d2, 0)}));
  target.stopped = [this] { return service.requests().size() >= 2; };  // once the first download is in

  EXPECT_TRUE(pass().has_value());
  EXPECT_EQ(service.request_lines(),
            (std::vector<std::string>{"GET /skins/v1/list", std::string("GET /skins/v1/get/") + kUuid1}));
  EXPECT_FALSE(fs::exists(tmp / "skins"));
  EXPECT_TRUE(catalog.entries.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(SyncPass, ListedIdFormsAreFetchedAndStoredCanonically) {
  const std::string canonical = kUuid2;
  std::string upper = canonical;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string simple;
  for (char ch : canonical)
    if (ch != '-') simple += ch;
  for (const std::string& listed : {upper, "{" + canonical + "}", "urn:uuid:" + canonical, simple}) {
    catalog.entries.clear();
    const std::string digest = serve_skin(canonical, valid_bundle().dump());
    list(json::array({record(listed, 1, digest, 1)}));
    ASSERT_TRUE(pass().has_value()) << listed;
    ASSERT_TRUE(catalog.entries.contains(key_of(canonical))) << listed;
    EXPECT_EQ(catalog.entries[key_of(canonical)].version.id, listed);
    EXPECT_TRUE(fs::exists(tmp / "skins" / (canonical + ".json")));
  }
}

TEST_F(SyncPass, FailingSkinsGiveOneLineEachInListOrder) {
  const std::string good = serve_skin(kUuid1, valid_bundle().dump());
  const std::string body2 = valid_bundle().dump();
  std::string upper_digest = tw::skins::sha256_hex(body2);
  for (auto& ch : upper_digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  serve_skin(kUuid2, body2);
  auto invalid = valid_bundle();
  invalid["images"]["assets/a.png"] = 7;
  const std::string bad_skin = serve_skin(kUuid3, invalid.dump());
  list(json::array({record("nope", 1, "d", 1), record(kUuid2, 1, upper_digest, 1), record(kUuid1, 1, good, 1),
                    record(kUuid3, 1, bad_skin, 1)}));

  auto r = pass();
  ASSERT_FALSE(r.has_value());
  const std::string uuid_error = tw::base::parse_uuid("nope").error();
  EXPECT_EQ(r.error(), "nope " + uuid_error + "\n" + kUuid2 + " 皮肤版本已变化或内容校验失败\n" + kUuid3 + " 图片无效");
  // The skin between the failures was installed.
  EXPECT_EQ(catalog.entries.size(), 1u);
  EXPECT_TRUE(catalog.entries.contains(key_of(kUuid1)));
  EXPECT_EQ(events, (std::vector<std::string>{"announce " + key_of(kUuid1), "refresh"}));
}

TEST_F(SyncPass, DownloadIsBoundedWhileItStreams) {
  for (std::size_t piece : {std::size_t{0}, std::size_t{65'536}, std::size_t{99'999}}) {
    service.clear_requests();
    const std::string exact(tw::skins::kMaxSkinBytes, ' ');
    const std::string over(tw::skins::kMaxSkinBytes + 1, ' ');
    service.on(std::string("GET /skins/v1/get/") + kUuid1, FakeReply{200, std::nullopt, exact, {}, piece});
    service.on(std::string("GET /skins/v1/get/") + kUuid2, FakeReply{200, std::nullopt, over, {}, piece});
    list(json::array({record(kUuid1, 1, tw::skins::sha256_hex(exact), 1), record(kUuid2, 1, tw::skins::sha256_hex(over), 1)}));
    auto r = pass();
    ASSERT_FALSE(r.has_value());
    // The exact size passes the size and digest checks and fails as JSON.
    EXPECT_EQ(r.error(), std::string(kUuid1) + " EOF while parsing a value at line 1 column 1400000\n" + kUuid2 + " 作品过大");
  }
  EXPECT_TRUE(catalog.entries.empty());
}

// A bundle padded to the size limit with members nothing reads (450,000 empty objects, a
// nesting far deeper than the reader allows) is kept without them: the catalogue, the file and
// the next start see only `skin` and `images`.
TEST_F(SyncPass, MembersNobodyReadsAreDropped) {
  std::string padding = "[";
  for (int i = 0; i < 450'000; ++i) padding += i ? ",{}" : "{}";
  padding += "]";
  std::string deep(5'000, '[');
  deep += std::string(5'000, ']');
  std::string body = valid_bundle().dump();
  body.insert(1, R"("junk":)" + padding + R"(,"deep":)" + deep + ",");
  ASSERT_LE(body.size(), tw::skins::kMaxSkinBytes);
  list(json::array({record(kUuid1, 1, serve_skin(kUuid1, body), 1)}));

  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(tw::skins::find_skin(catalog, key_of(kUuid1)).value().bundle, valid_bundle());
  EXPECT_EQ(read_file(tmp / "skins" / (std::string(kUuid1) + ".json")),
            tw::skins::serialize_entry(tw::skins::find_skin(catalog, key_of(kUuid1)).value()));
  auto loaded = tw::skins::load_skins_folder(tmp / "skins");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->at(key_of(kUuid1)), catalog.entries.at(key_of(kUuid1)));
}

// With the catalogue full, installed skins still get their new revisions; new ones are not
// downloaded nor acknowledged, and one line counts them.
TEST_F(SyncPass, FullCatalogueTakesUpdatesOnly) {
  for (std::size_t i = 0; i + 2 < tw::skins::kMaxSkins; ++i) catalog.entries["skin-filler-" + std::to_string(i)];
  catalog.entries[key_of(kUuid3)] = tw::skins::skin_info(valid_entry(kUuid3, 1, "Old"), {});
  service.on("POST /skins/v1/received", FakeReply{200});
  const std::string d1 = serve_skin(kUuid1, valid_bundle("One").dump());
  const std::string d2 = serve_skin(kUuid2, valid_bundle("Two").dump());
  const std::string d3 = serve_skin(kUuid3, valid_bundle("New").dump());
  const std::string extra = "0b8e6a2c-3f41-4d8a-9c1e-5a7b2d9f0e99";
  const std::string d4 = serve_skin(extra, valid_bundle("Four").dump());
  // The first new skin fills the last place.
  list(json::array({record(kUuid1, 1, d1, 1), record(kUuid2, 1, d2, 0), record(kUuid3, 2, d3, 2),
                    record(extra, 1, d4, 0), record("nope", 1, "d", 1)}));

  auto r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "nope " + tw::base::parse_uuid("nope").error() + "\n皮肤数量已达上限（1000 个），另有 2 个未同步");
  EXPECT_EQ(service.request_lines(), (std::vector<std::string>{"GET /skins/v1/list", std::string("GET /skins/v1/get/") + kUuid1,
                                                               std::string("GET /skins/v1/get/") + kUuid3}));
  EXPECT_EQ(catalog.entries.size(), tw::skins::kMaxSkins);
  EXPECT_EQ(catalog.entries.at(key_of(kUuid3)).name, "New");
  EXPECT_FALSE(catalog.entries.contains(key_of(kUuid2)));
}

// One refresh per stored skin costs in proportion to all the skins: with a gap, skins stored
// close together share one, and the pass never ends with a skin unrefreshed.
TEST_F(SyncPass, StoredSkinsShareRefreshesWithinTheGap) {
  const std::string ids[] = {kUuid1, kUuid2, kUuid3};
  json records = json::array();
  for (const auto& id : ids) records.push_back(record(id, 1, serve_skin(id, valid_bundle(id).dump()), 1));
  list(records);
  std::int64_t now = 0;
  target.refresh_gap_ms = 1'000;
  target.now_ms = [&now] { return now; };
  const auto a = [](const std::string& id) { return "announce " + key_of(id); };
  struct Case { std::int64_t step; std::vector<std::string> events; } cases[] = {
      // The first at once; the others wait for the end of the pass.
      {0, {a(kUuid1), "refresh", a(kUuid2), a(kUuid3), "refresh"}},
      {999, {a(kUuid1), "refresh", a(kUuid2), a(kUuid3), "refresh"}},
      {1'000, {a(kUuid1), "refresh", a(kUuid2), "refresh", a(kUuid3), "refresh"}},
  };
  for (const auto& c : cases) {
    catalog.entries.clear();
    events.clear();
    target.announce = [&](const std::string& key) {
      events.push_back("announce " + key);
      now += c.step;
    };
    ASSERT_TRUE(pass().has_value());
    EXPECT_EQ(events, c.events) << c.step;
  }
}

TEST_F(SyncPass, ListAnswerIsBoundedWhileItStreams) {
  // Padding inside the array keeps the exact size a readable list.
  const std::string exact = "[" + std::string(tw::skins::kMaxListBytes - 2, ' ') + "]";
  for (std::size_t piece : {std::size_t{0}, std::size_t{65'536}}) {
    service.on("GET /skins/v1/list", FakeReply{200, std::nullopt, exact, {}, piece});
    EXPECT_TRUE(pass().has_value());
    service.on("GET /skins/v1/list", FakeReply{200, std::nullopt, exact + " ", {}, piece});
    auto r = pass();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "error decoding response body");
  }
}

TEST_F(SyncPass, FailedAcknowledgementKeepsTheInstalledSkin) {
  const std::string digest = serve_skin(kUuid1, valid_bundle().dump());
  service.on("POST /skins/v1/received", FakeReply{500});
  list(json::array({record(kUuid1, 2, digest, 1)}));
  auto r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::string(kUuid1) + " HTTP status server error (500 Internal Server Error) for url (" +
                           service.origin() + "/skins/v1/received)");
  EXPECT_TRUE(catalog.entries.contains(key_of(kUuid1)));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(SyncPass, ChangedRevisionReplacesAndFailuresKeepTheOldCopy) {
  const std::string old_body = valid_bundle("Old").dump();
  std::string digest = serve_skin(kUuid1, old_body);
  list(json::array({record(kUuid1, 5, digest, 5)}));
  ASSERT_TRUE(pass().has_value());
  const fs::path file = tmp / "skins" / (std::string(kUuid1) + ".json");
  const std::string stored = read_file(file);

  // A broken new revision: the installed copy stays, on disk and in the catalogue.
  serve_skin(kUuid1, "{broken");
  list(json::array({record(kUuid1, 6, tw::skins::sha256_hex("{broken"), 6)}));
  EXPECT_FALSE(pass().has_value());
  EXPECT_EQ(read_file(file), stored);
  EXPECT_EQ(catalog.entries[key_of(kUuid1)].version.revision, 5u);

  // A lower revision is a change like any other.
  digest = serve_skin(kUuid1, valid_bundle("New").dump());
  list(json::array({record(kUuid1, 2, digest, 2), record(kUuid1, 2, digest, 1)}));
  service.on("POST /skins/v1/received", FakeReply{200});
  service.clear_requests();
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(catalog.entries[key_of(kUuid1)].name, "New");
  // Listed twice: fetched once, then only acknowledged.
  EXPECT_EQ(service.request_lines(), (std::vector<std::string>{"GET /skins/v1/list", std::string("GET /skins/v1/get/") + kUuid1,
                                                               "POST /skins/v1/received"}));
}

TEST_F(SyncPass, StoreFailureLeavesTheCatalogueAlone) {
  write_file(tmp / "skins", "a file where the folder belongs");
  const std::string digest = serve_skin(kUuid1, valid_bundle().dump());
  list(json::array({record(kUuid1, 1, digest, 1)}));
  auto r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind(std::string(kUuid1) + " 无法创建设置目录：", 0), 0u) << r.error();
  EXPECT_TRUE(catalog.entries.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(SyncPass, UnreadableListFailsThePass) {
  struct Case { FakeReply reply; std::string expected; } cases[] = {
      {{500}, "HTTP status server error (500 Internal Server Error) for url (" + service.origin() + "/skins/v1/list)"},
      {{200, std::nullopt, "{}"}, "error decoding response body"},
      {{200, std::nullopt, ""}, "error decoding response body"},
      {{200, std::nullopt, R"([{"id":"a","revision":1}])"}, "error decoding response body"},
      {{200, std::nullopt, R"([["a",1,"d"],])"}, "error decoding response body"},
  };
  for (const auto& c : cases) {
    service.on("GET /skins/v1/list", c.reply);
    auto r = pass();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_EQ(service.request_lines().size(), std::size(cases));  // nothing but the lists
}

TEST_F(SyncPass, ListedWithoutReceivedIsAcknowledged) {
  const std::string digest = serve_skin(kUuid1, valid_bundle().dump());
  service.on("POST /skins/v1/received", FakeReply{302});  // any status below 400 is success
  service.on("GET /skins/v1/list", FakeReply{200, std::nullopt,
                                             R"([{"revision":4,"x":null,"digest":")" + digest + R"(","id":")" + kUuid1 + R"("}])"});
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(service.requests().back().body,
            R"({"id":")" + std::string(kUuid1) + R"(","revision":4,"digest":")" + digest + R"(","received":0})");
}

TEST_F(SyncPass, DownloadFailureNamesTheRequest) {
  list(json::array({record(kUuid1, 1, "d", 0)}));
  auto r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::string(kUuid1) + " HTTP status client error (404 Not Found) for url (" + service.origin() +
                           "/skins/v1/get/" + kUuid1 + ")");
  // A failed download is not acknowledged.
  EXPECT_EQ(service.request_lines().size(), 2u);
}

// A service that fails every skin with a long phrase, or lists a long id, cannot make the pass
// hold more than a small text: each line is cut to what is shown, the lines together are bounded.
TEST_F(SyncPass, FailureTextIsBoundedWhateverTheServiceSends) {
  service.on("POST /skins/v1/received", FakeReply{200});
  json records = json::array({record(std::string(100'000, 'x'), 1, "d", 1)});
  for (int i = 0; i < 40; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "5b0c%04x-1a2b-4c3d-8e4f-%012x", i, i);
    service.on(std::string("GET /skins/v1/get/") + id, FakeReply{404, std::string(98'000, '\xe9')});
    records.push_back(record(id, 1, "d", 0));
  }
  list(records);
  auto r = pass();
  ASSERT_FALSE(r.has_value());
  EXPECT_LE(r.error().size(), tw::skins::kMaxFailureTextBytes);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at <= r.error().size(); at = end + 1) {
    end = r.error().find('\n', at);
    if (end == std::string::npos) end = r.error().size();
    lines.push_back(r.error().substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(199, 'x') + "\u2026");  // 200 characters in all
  EXPECT_TRUE(lines[1].starts_with("5b0c0000-1a2b-4c3d-8e4f-000000000000 HTTP status client error (404 \\xe9\\xe9")) << lines[1];
  for (const auto& line : lines) {
    EXPECT_EQ(tw::base::printable_text(line, 200), line);
    EXPECT_LE(std::ranges::count_if(line, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }), 200);
  }
  EXPECT_EQ(lines.back(), "\u2026");  // lines were left out
}

class SyncBackoffTest : public SyncPass {
 protected:
  void SetUp() override {
    SyncPass::SetUp();
    target.now_ms = [this] { return now; };
    target.backoff = &backoff;
  }
  // Lists kUuid1 at revision, broken (one image invalid) or valid; true when it was downloaded.
  bool pass_at(std::int64_t at, std::uint64_t revision, bool valid = false) {
    now = at;
    auto bundle = valid_bundle("Fox");
    if (!valid) bundle["images"]["assets/a.png"] = "AAAA";
    const std::string digest = serve_skin(kUuid1, bundle.dump());
    list(json::array({record(kUuid1, revision, digest, revision)}));
    service.clear_requests();
    last = pass();
    return service.request_lines().size() > 1;
  }
  std::int64_t wait_left() {
    auto it = backoff.skins.find(key_of(kUuid1));
    return it == backoff.skins.end() ? -1 : it->second.retry_at_ms - now;
  }

  std::int64_t now = 0;
  tw::skins::SyncBackoff backoff;
  std::expected<void, std::string> last;
};

TEST_F(SyncBackoffTest, FailedSkinWaitsLongerEachTimeUntilItIsFixed) {
  const std::int64_t s = 1'000;
  EXPECT_TRUE(pass_at(0, 1));
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error(), std::string(kUuid1) + " Invalid PNG signature.");
  EXPECT_EQ(wait_left(), 60 * s);
  // Waiting: no download, and nothing new to report.
  EXPECT_FALSE(pass_at(5 * s, 1));
  EXPECT_TRUE(last.has_value());
  EXPECT_FALSE(pass_at(59 * s, 1));
  EXPECT_TRUE(pass_at(60 * s, 1));
  EXPECT_EQ(wait_left(), 120 * s);
  EXPECT_FALSE(pass_at(179 * s, 1));
  EXPECT_TRUE(pass_at(180 * s, 1));
  EXPECT_EQ(wait_left(), 240 * s);
  // A new revision is tried at once, but its failure makes the wait longer still, and a
  // further one waits with it.
  EXPECT_TRUE(pass_at(now + 1, 2));
  EXPECT_EQ(wait_left(), 480 * s);
  const std::int64_t due = now + wait_left();
  EXPECT_FALSE(pass_at(now + 1, 3));
  EXPECT_FALSE(pass_at(due - 1, 4));
  EXPECT_TRUE(pass_at(due, 4));
  EXPECT_EQ(wait_left(), 960 * s);
  // Doubling stops at an hour.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(pass_at(now + wait_left(), 1));
  EXPECT_EQ(wait_left(), 3'600 * s);
  EXPECT_TRUE(pass_at(now + 1, 2));
  // The user asks for a sync: tried at once.
  EXPECT_FALSE(pass_at(now + 1, 2));
  tw::skins::reset_sync_backoff(backoff);
  EXPECT_TRUE(pass_at(now + 1, 2));
  // Fixed, it is stored and forgotten.
  EXPECT_TRUE(pass_at(now + 1, 3, true));
  EXPECT_TRUE(last.has_value());
  EXPECT_EQ(wait_left(), -1);
  EXPECT_TRUE(catalog.entries.contains(key_of(kUuid1)));
  // A skin the service stops listing keeps its wait, and is forgotten an hour after it ended.
  EXPECT_TRUE(pass_at(now + 1, 4));
  const std::int64_t ended = now + wait_left();
  list(json::array());
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(wait_left(), 60 * s);
  now = ended + 3'600 * s - 1;
  ASSERT_TRUE(pass().has_value());
  EXPECT_FALSE(backoff.skins.empty());
  now += 1;
  ASSERT_TRUE(pass().has_value());
  EXPECT_TRUE(backoff.skins.empty());
}

// A broken skin listed only every other pass waits as if it were listed on every one.
TEST_F(SyncBackoffTest, SkinLeavingTheListAndComingBackKeepsItsWait) {
  const std::int64_t s = 1'000, hour = 3'600 * s;
  int downloads = 0;
  for (std::int64_t at = 0; at < hour; at += tw::skins::kAgentPauseMs) {
    if (at / tw::skins::kAgentPauseMs % 2 == 0) {
      downloads += pass_at(at, 1);
    } else {
      now = at;
      list(json::array());
      ASSERT_TRUE(pass().has_value());
    }
  }
  // Tried at 0 and after waits of 1, 2, 4, 8 and 16 minutes (each a pass later at most).
  EXPECT_EQ(downloads, 6);
}

// A broken skin listed with a new revision on every pass (one pass every 5 s) is downloaded
// about as often as one listed with the same revision: a new revision once per wait at most.
TEST_F(SyncBackoffTest, NewRevisionsEveryPassDoNotEndTheBackOff) {
  const std::int64_t s = 1'000, hour = 3'600 * s;
  std::vector<std::int64_t> tries;
  for (std::uint64_t pass = 0; pass < 2 * hour / (5 * s); ++pass) {
    if (pass_at(static_cast<std::int64_t>(pass) * 5 * s, pass + 1)) tries.push_back(now);
  }
  // At the start, then at once after it, and after each wait (a minute, doubling) with one new
  // revision right after: 8 downloads in the first hour, 2 an hour from then on.
  const auto in = [&tries](std::int64_t from, std::int64_t to) {
    return std::ranges::count_if(tries, [&](std::int64_t t) { return t >= from && t < to; });
  };
  EXPECT_EQ(tries.front(), 0);
  EXPECT_EQ(tries[1], 5 * s);
  EXPECT_EQ(in(0, hour), 8) << testing::PrintToString(tries);
  EXPECT_LE(in(hour, 2 * hour), 2) << testing::PrintToString(tries);
}

// However many ids a service has had fail over time, the waits kept stay bounded: beyond the
// most kept, the unlisted ones due soonest are forgotten first; listed ones stay.
TEST_F(SyncBackoffTest, RememberedWaitsAreBounded) {
  const std::size_t most = tw::skins::kMaxRememberedFailures;
  now = 0;
  for (std::size_t i = 0; i < most + 5; ++i) {
    char key[48];
    std::snprintf(key, sizeof key, "skin-%08zx-0000-4000-8000-000000000000", i);
    backoff.skins[key] = {1, "d", 1, static_cast<std::int64_t>(i) + 60'000};
  }
  backoff.skins[key_of(kUuid1)] = {1, "d", 1, 1, true};  // due first, but listed (and waiting)
  list(json::array({record(kUuid1, 1, "d", 1)}));
  now = 0;
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(backoff.skins.size(), most);
  EXPECT_TRUE(backoff.skins.contains(key_of(kUuid1)));
  EXPECT_FALSE(backoff.skins.contains("skin-00000005-0000-4000-8000-000000000000"));
  EXPECT_TRUE(backoff.skins.contains("skin-00000006-0000-4000-8000-000000000000"));
}

// A pass stops downloading at its budget; the skins left are fetched by the next pass, not
// reported as failures.
TEST_F(SyncPass, PassDownloadsWithinItsBudget) {
  service.on("POST /skins/v1/received", FakeReply{200});
  const std::string ids[] = {kUuid1, kUuid2, kUuid3};
  json records = json::array();
  std::size_t size = 0;
  for (const auto& id : ids) {
    const std::string body = valid_bundle(id).dump();
    size = body.size();
    records.push_back(record(id, 1, serve_skin(id, body), 0));
  }
  list(records);
  target.byte_budget = size * 2 + size / 2;
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(catalog.entries.size(), 2u);
  EXPECT_EQ(std::ranges::count(service.request_lines(), std::string("POST /skins/v1/received")), 2);
  target.byte_budget = size + 2'048;  // one whole skin, the list and the answers' heads
  service.clear_requests();
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(catalog.entries.size(), 3u);
  // The stored two are acknowledged again (the list still says not received), the third fetched.
  EXPECT_EQ(service.request_lines(), (std::vector<std::string>{"GET /skins/v1/list", "POST /skins/v1/received",
                                                               "POST /skins/v1/received",
                                                               std::string("GET /skins/v1/get/") + kUuid3,
                                                               "POST /skins/v1/received"}));
}

// A download that times out part-way counts against the pass's budget like one that arrives.
TEST_F(SyncPass, TransfersCutShortCountAgainstTheBudget) {
  const std::string body(1'000'000, ' ');
  FakeReply stalled{200, std::nullopt, body};
  stalled.stall_in_body = true;
  json records = json::array();
  for (const char* id : {kUuid1, kUuid2, kUuid3}) {
    service.on(std::string("GET /skins/v1/get/") + id, stalled);
    records.push_back(record(id, 1, tw::skins::sha256_hex(body), 1));
  }
  list(records);
  // The first half, then the start of the second download, which the budget cuts unjudged.
  target.byte_budget = body.size() * 6 / 10;
  auto client = tw::skins::ServiceClient::create({service.origin(), std::chrono::seconds(2)});
  auto r = tw::skins::sync_skins(target, *client, "cred");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(std::ranges::count(r.error(), '\n'), 0) << r.error();
  EXPECT_EQ(r.error(), std::string(kUuid1) + " error decoding response body");
  EXPECT_EQ(service.request_lines().size(), 3u);  // the list and two downloads
}

// Everything a service that misbehaves in every way at once costs in an hour of passes, one
// every kAgentPauseMs (the pause after each pass; a pass itself taking no time): the list at
// its size limit, a broken skin listed only every other pass, and a hundred new skins a pass
// whose bodies end one byte short. Each pass stays within its budget, and the hour within the
// lists plus the allowance filled once and refilled for an hour.
TEST_F(SyncBackoffTest, WhatAMisbehavingServiceCostsInAnHour) {
  using namespace tw::skins;
  constexpr std::int64_t hour = 3'600'000;
  constexpr std::size_t passes = hour / kAgentPauseMs;
  auto broken = valid_bundle("Fox");
  broken["images"]["assets/a.png"] = "AAAA";
  const std::string broken_body = broken.dump();
  service.on(std::string("GET /skins/v1/get/") + kUuid1, FakeReply{200, std::nullopt, broken_body});
  FakeReply short_body{200, std::nullopt, std::string(1'390'000, ' ')};
  short_body.short_by = 1;
  service.otherwise([short_body](const FakeRequest&) { return short_body; });
  const std::string short_digest = sha256_hex(short_body.body);

  const std::size_t per_pass = kPassByteBudget + kMaxSkinBytes + kMaxHeadBytes;
  std::size_t sent = 0, broken_downloads = 0;
  for (std::size_t p = 0; p < passes; ++p) {
    json records = json::array();
    if (p % 2 == 0) records.push_back(record(kUuid1, 1, sha256_hex(broken_body), 1));
    for (unsigned i = 0; i < 100; ++i) {
      char id[37];
      std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-%012x", p, i);
      records.push_back(record(id, 1, short_digest, 1));
    }
    std::string text = records.dump();
    text.insert(1, kMaxListBytes - text.size(), ' ');
    service.on("GET /skins/v1/list", FakeReply{200, std::nullopt, text});
    service.clear_requests();
    now = static_cast<std::int64_t>(p) * kAgentPauseMs;
    const std::size_t before = service.bytes_sent();
    (void)pass();
    const std::size_t cost = service.bytes_sent() - before;
    ASSERT_LE(cost, per_pass) << "pass " << p;
    sent += cost;
    broken_downloads += std::ranges::count(service.request_lines(), std::string("GET /skins/v1/get/") + kUuid1);
  }
  const auto lists = passes * (kMaxListBytes + kMaxHeadBytes);
  const auto waste = static_cast<std::size_t>(kWasteAllowanceBytes + kWasteAllowanceBytes * hour / kWasteRefillMs);
  EXPECT_LE(sent, lists + waste);
  EXPECT_GT(sent, passes * kMaxListBytes);  // every list was served whole
  EXPECT_LE(broken_downloads, 6u);
  EXPECT_LE(backoff.skins.size(), kMaxRememberedFailures);
}

}  // namespace
