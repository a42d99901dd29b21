/*
 * Tests the skin page commands and the skin sync agent against FakeService, a local HTTP server
 * whose replies each test sets per method and path. SetUp points ServiceSettings at the fake's
 * origin, loads the catalogue and sends every page command to handle_skin_command, rejecting any
 * command that is not a skin command. install() stores a skin the way the sync does: as a file
 * under skins plus a catalogue entry keyed "skin-" and the id. SkinAgent runs single sync passes
 * directly with a fresh client and counts the refresh callback, while hp.pages records what is
 * sent to each window.
 */
#include "skins/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/utf8.hpp"
#include "skins/agent.hpp"
#include "skins/catalog.hpp"
#include "skins/fake_service.hpp"
#include "skins/files.hpp"
#include "skins/skin_fixture.hpp"
#include "skins/sync.hpp"
#include "support/app_fixture.hpp"
#include "support/child.hpp"
#include "support/waits.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw::test::FakeReply;
using tw::test::FakeService;
using namespace tw::test;

class SkinCommands : public AppFixture {
 protected:
  void SetUp() override {
    // Clearing the proxy variables keeps any proxy from the environment out of the path between
    // the client and the loopback fake.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    app().store().emplace<tw::skins::ServiceSettings>(tw::skins::ServiceSettings{service.origin(), twtest::wait_limit(15)});
    ASSERT_TRUE(tw::skins::load_skin_catalog(app()).has_value());
    app().set_command_handler([this](tw::shell::Command cmd) {
      // A false result means the command is not a skin command; its rejection text is checked with
      // shortcut_save at the end of the first test.
      if (!tw::skins::handle_skin_command(app(), cmd)) cmd.responder.reject("not a skin command");
    });
  }

  std::shared_ptr<tw::platform::headless::HeadlessPages::InvokeResult> invoke(const std::string& window,
                                                                               const std::string& command,
                                                                               const std::string& args) {
    return hp.pages.invoke(window, command, args);
  }

  // Stored as the sync stores a skin: its file, and what the catalogue keeps of it.
  void install(const tw::skins::Entry& e) {
    // The file is named by the bare version id, while the catalogue key carries the "skin-"
    // prefix.
    const auto file = config_dir() / "skins" / (e.version.id + ".json");
    ASSERT_TRUE(tw::skins::save_skin_bundle(file, e).has_value());
    auto& catalog = app().state<tw::skins::SkinCatalog>();
    std::lock_guard lock(catalog.mu);
    catalog.entries["skin-" + e.version.id] = tw::skins::skin_info(e, file);
  }

  std::string device() const { return read_file(config_dir() / "skin-device.json"); }

  FakeService service;
};

TEST_F(SkinCommands, BundleAndBoardReadTheCatalogue) {
  auto entry = valid_entry(kUuid1, 3);
  entry.version.received = 0;
  install(entry);
  const std::string key = std::string("skin-") + kUuid1;

  // Overlays read the stored bundle as it is, and both overlay labels get the same text.
  auto bundle = invoke("overlay", "skin_bundle", json{{"id", key}}.dump());
  ASSERT_TRUE(bundle->ok) << bundle->value;
  EXPECT_EQ(json::parse(bundle->value), entry.bundle);
  EXPECT_EQ(invoke("overlay-1", "skin_bundle", json{{"id", key}}.dump())->value, bundle->value);

  // The unknown "extra" argument is ignored.
  auto board = invoke("settings", "skin_board", json{{"id", key}, {"extra", 1}}.dump());
  ASSERT_TRUE(board->ok) << board->value;
  // The board text starts with the bundle and then lists id, received and revision in that order;
  // received reads 3 although the entry was installed with 0.
  EXPECT_EQ(board->value.rfind("{\"bundle\":", 0), 0u);
  const json b = json::parse(board->value);
  EXPECT_EQ(b["id"], kUuid1);
  EXPECT_EQ(b["revision"], 3);
  EXPECT_EQ(b["received"], 3);
  EXPECT_EQ(b["bundle"], entry.bundle);
  EXPECT_LT(board->value.find("\"id\":"), board->value.find("\"received\":"));
  EXPECT_LT(board->value.find("\"received\":"), board->value.find("\"revision\":"));

  std::string upper = key;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Lookup is exact: a bare uuid, an upper-cased key and a trailing space all miss, while a
  // missing or non-string id fails argument parsing with a message naming the command.
  struct Case { std::string command, args, error; } cases[] = {
      {"skin_bundle", json{{"id", kUuid1}}.dump(), "皮肤不存在"},
      {"skin_bundle", json{{"id", upper}}.dump(), "皮肤不存在"},
      {"skin_board", json{{"id", key + " "}}.dump(), "皮肤不存在"},
      {"skin_board", "{}", "invalid args `id` for command `skin_board`: command skin_board missing required key id"},
      {"skin_bundle", R"({"id":5})", "invalid args `id` for command `skin_bundle`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = invoke("settings", c.command, c.args);
    EXPECT_TRUE(r->answered);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->value, c.error) << c.args;
  }
  EXPECT_EQ(invoke("settings", "shortcut_save", "{}")->value, "not a skin command");
}

// The work card shows the name and the author by the rule for outside text; the stored bundle
// and what the overlays draw from stay as delivered.
TEST_F(SkinCommands, BoardShowsNameAndAuthorPrintable) {
  // The name's right-to-left override becomes a space. In the author, the run of BEL, CR and LF
  // collapses to one space and the Arabic letter mark becomes another, giving "Ann B ob".
  auto entry = valid_entry(kUuid1, 1, "S\u202eexe.gnp");
  entry.bundle["skin"]["author"] = "Ann\u0007\r\nB\u061Cob";
  install(entry);
  const json key = std::string("skin-") + kUuid1;
  const json board = json::parse(invoke("settings", "skin_board", json{{"id", key}}.dump())->value);
  EXPECT_EQ(board["bundle"]["skin"]["name"], "S exe.gnp");
  EXPECT_EQ(board["bundle"]["skin"]["author"], "Ann B ob");
  EXPECT_EQ(board["bundle"]["images"], entry.bundle["images"]);
  EXPECT_EQ(json::parse(invoke("overlay", "skin_bundle", json{{"id", key}}.dump())->value), entry.bundle);
}

TEST_F(SkinCommands, InviteOnlyFromTheSettingsWindow) {
  // Every label but settings is turned away, the empty label included, before any request is made
  // or any file is written.
  for (const char* window : {"overlay", "overlay-1", "board", ""}) {
    auto r = invoke(window, "skin_invite", "{}");
    EXPECT_EQ(r->value, "请从设置页面连接");
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(config_dir() / "skin-device.json"));
  EXPECT_FALSE(fs::exists(config_dir() / "skin-agent.json"));
}

TEST_F(SkinCommands, InviteConnectsThenAsksForACode) {
  service.on("POST /skins/v1/connect", FakeReply{200, std::nullopt, R"({"token":"","other":1})"});
  service.on("POST /skins/v1/invite", FakeReply{200, std::nullopt, R"({"code":"C-1","x":[]})"});
  // A skin that failed waits for its next try; connecting is the user asking for the skins.
  auto& backoff = app().store().emplace<tw::skins::SyncBackoff>();
  // Keyed by the catalogue key; a successful invite empties the whole backoff map, not just this
  // entry.
  backoff.skins[std::string("skin-") + kUuid1] = {1, "d", 2, 1'000'000};
  // With tasks not run inline, the command goes to a queued task, so the answer only arrives at
  // run_tasks.
  hp.process.tasks_inline = false;
  auto r = invoke("settings", "skin_invite", R"({"ignored":true})");
  EXPECT_FALSE(r->answered);  // handed to a task
  hp.process.run_tasks();
  ASSERT_TRUE(r->ok) << r->value;
  // The code comes back as JSON text, hence the quotes.
  EXPECT_EQ(r->value, "\"C-1\"");
  EXPECT_TRUE(backoff.skins.empty());

  // The device file holds the credential as a JSON string of 64 characters, and both requests send
  // it as a bearer token.
  const std::string credential = json::parse(device()).get<std::string>();
  EXPECT_EQ(credential.size(), 64u);
  EXPECT_EQ(service.request_lines(), (std::vector<std::string>{"POST /skins/v1/connect", "POST /skins/v1/invite"}));
  for (const auto& req : service.requests()) EXPECT_EQ(req.headers.at("authorization"), "Bearer " + credential);
  // The agent record keeps only the service origin and the token the connect call returned, here
  // empty. It is written with mode 0600, so only its owner can read or write it.
  EXPECT_EQ(read_file(config_dir() / "skin-agent.json"), R"({"server":")" + service.origin() + R"(","token":""})");
  struct stat st{};
  ::stat((config_dir() / "skin-agent.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second run replaces the record whole.
  service.on("POST /skins/v1/connect", FakeReply{200, std::nullopt, R"({"token":"T2"})"});
  EXPECT_TRUE(tw::skins::skin_invite(app(), "settings").has_value());
  EXPECT_EQ(read_file(config_dir() / "skin-agent.json"), R"({"server":")" + service.origin() + R"(","token":"T2"})");
}

TEST_F(SkinCommands, InviteFailures) {
  const std::string connect_url = service.origin() + "/skins/v1/connect";
  const std::string invite_url = service.origin() + "/skins/v1/invite";
  // Each case gives the connect and invite replies, the expected error (or the code on success),
  // whether the agent file is written, and how many requests reach the service. An answer padded
  // with kMaxAnswerBytes of text plus its JSON wrapping exceeds the answer bound.
  struct Case {
    const char* name;
    FakeReply connect, invite;
    std::string error;
    bool agent_written;
    std::size_t requests;
  } cases[] = {
      {"connect 401", {401}, {200}, "HTTP status client error (401 Unauthorized) for url (" + connect_url + ")", false, 1},
      {"connect array", {200, std::nullopt, "[]"}, {200}, "创作凭证无效", false, 1},
      {"connect string", {200, std::nullopt, "\"t\""}, {200}, "创作凭证无效", false, 1},
      {"connect null", {200, std::nullopt, "null"}, {200}, "创作凭证无效", false, 1},
      {"connect number token", {200, std::nullopt, R"({"token":5})"}, {200}, "创作凭证无效", false, 1},
      {"connect not json", {200, std::nullopt, "<html>"}, {200}, "error decoding response body", false, 1},
      {"connect token beyond any real answer",
       {200, std::nullopt, R"({"token":")" + std::string(tw::skins::kMaxAnswerBytes, 't') + R"("})"}, {200},
       "error decoding response body", false, 1},
      {"invite code beyond any real answer", {200, std::nullopt, R"({"token":"t"})"},
       {200, std::nullopt, R"({"code":")" + std::string(tw::skins::kMaxAnswerBytes, 'c') + R"("})"},
       "error decoding response body", true, 2},
      {"invite 500", {200, std::nullopt, R"({"token":"t"})"}, {500},
       "HTTP status server error (500 Internal Server Error) for url (" + invite_url + ")", true, 2},
      {"invite number code", {200, std::nullopt, R"({"token":"t"})"}, {200, std::nullopt, R"({"code":5})"}, "未取得制作码", true, 2},
      {"invite empty code", {200, std::nullopt, R"({"token":"t"})"}, {200, std::nullopt, R"({"code":""})"}, "", true, 2},
  };
  // A failure at connect stops before invite and leaves no agent file. Once connect succeeds, the
  // agent file is written before invite runs, so invite failures leave it behind. Each case starts
  // from no agent file and an empty request log.
  for (const auto& c : cases) {
    fs::remove(config_dir() / "skin-agent.json");
    service.clear_requests();
    service.on("POST /skins/v1/connect", c.connect);
    service.on("POST /skins/v1/invite", c.invite);
    auto r = tw::skins::skin_invite(app(), "settings");
    // The empty-code case succeeds with an empty text, so the comparison takes the value when r
    // holds one and the error otherwise.
    EXPECT_EQ(r ? *r : r.error(), c.error) << c.name;
    EXPECT_EQ(fs::exists(config_dir() / "skin-agent.json"), c.agent_written) << c.name;
    EXPECT_EQ(service.requests().size(), c.requests) << c.name;
  }
}

TEST_F(SkinCommands, DeviceFileRemovedBetweenTheRequestsIsNotMadeAgain) {
  const fs::path device_file = config_dir() / "skin-device.json";
  // The handler deletes the credential between connect and invite. invite then fails with the
  // not-found error instead of writing a new credential, and the invite request is never sent.
  service.on("POST /skins/v1/connect", [device_file](const FakeRequest&) {
    fs::remove(device_file);
    return FakeReply{200, std::nullopt, R"({"token":"t"})"};
  });
  auto r = tw::skins::skin_invite(app(), "settings");
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(device_file));
  EXPECT_EQ(service.request_lines(), std::vector<std::string>{"POST /skins/v1/connect"});
}

TEST_F(SkinCommands, AgentThreadOwnsTheClientOnItsOwnStack) {
  auto client = tw::skins::service_client(app());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->origin(), service.origin());
  tw::skins::spawn_skin_agent_thread(app(), std::move(*client), [] {});
  ASSERT_EQ(hp.process.threads_started.size(), 1u);
  // The agent thread is started with a stack of 2 << 20 bytes, that is 2 MiB.
  EXPECT_EQ(hp.process.threads_started[0].second, std::size_t{2} << 20);
}

class SkinAgent : public SkinCommands {
 protected:
  // One sync pass with its own client; the optional holds the pass's error text and is empty when
  // the pass went well.
  std::optional<std::string> cycle() {
    auto client = tw::skins::ServiceClient::create({service.origin(), twtest::wait_limit(15)});
    return tw::skins::skin_agent_cycle(app(), *client, [this] { ++refreshes; });
  }
  std::vector<std::string> errors_sent() const {
    std::vector<std::string> out;
    // Each send as "window payload", so the tests can see which window got it.
    for (const auto& s : hp.pages.sent("qlo:skin_error")) out.push_back(s.window + " " + s.payload);
    return out;
  }
  int refreshes = 0;
};

TEST_F(SkinAgent, DoesNothingWithoutTheAgentFile) {
  hp.pages.listen("settings", "qlo:skin_error");
  EXPECT_FALSE(cycle().has_value());
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(hp.pages.sent().empty());
}

TEST_F(SkinAgent, ReportsEachFailedCycleToTheSettingsWindow) {
  hp.pages.listen("settings", "qlo:skin_error");
  // A listener bound to its own label hears sends to every window and to that label only.
  hp.pages.listen("overlay", "qlo:skin_error", "overlay");
  write_file(config_dir() / "skin-agent.json", "");  // any content switches the sync on

  // With the agent file present but no device file, reading the credential fails. A JSON object
  // and trailing text then fail parsing, and none of these three passes reaches the service.
  EXPECT_EQ(cycle(), "No such file or directory (os error 2)");
  write_file(config_dir() / "skin-device.json", "{}");
  EXPECT_EQ(cycle(), "invalid type: map, expected a string at line 1 column 0");
  write_file(config_dir() / "skin-device.json", "\"c\" x");
  EXPECT_EQ(cycle(), "trailing characters at line 1 column 5");
  EXPECT_TRUE(service.requests().empty());

  // Whitespace around the JSON string is accepted, and the credential "c" goes out as "Bearer c".
  write_file(config_dir() / "skin-device.json", " \n\"c\"\r\n");
  service.on("GET /skins/v1/list", FakeReply{503});
  const std::string failure = "HTTP status server error (503 Service Unavailable) for url (" + service.origin() + "/skins/v1/list)";
  EXPECT_EQ(cycle(), failure);
  EXPECT_EQ(cycle(), failure);
  EXPECT_EQ(service.requests().back().headers.at("authorization"), "Bearer c");

  const auto sent = errors_sent();
  // Three local failures and two 503 passes give five reports. The repeated 503 is sent again,
  // whereas the log writes a repeated failure only once.
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& s : sent) EXPECT_EQ(s.rfind("settings ", 0), 0u);  // never to an overlay
  EXPECT_EQ(sent[3], "settings " + json(failure).dump());
  EXPECT_EQ(sent[4], sent[3]);
}

// The sync thread reads the credential on every pass: a FIFO, a device or an oversized file in
// its place is reported like any file that cannot be read, without holding or swelling the
// thread.
TEST_F(SkinAgent, ACredentialFileThatIsNoPlainFileIsReportedNotWaitedFor) {
  write_file(config_dir() / "skin-agent.json", "");
  const fs::path device = config_dir() / "skin-device.json";
  const std::string not_plain = "No such device or address (os error 6)";
  // The FIFO and the link to /dev/zero are refused with the "No such device" text; a file one byte
  // over kMaxDeviceFileBytes gets the "File too large" text.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0); }, not_plain},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", device); }, not_plain},
      {"one byte over the bound", [&] { write_file(device, std::string(tw::skins::kMaxDeviceFileBytes + 1, ' ')); },
       "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(device);
    c.make();
    // Each case runs in a child process, so a pass stuck on the FIFO or on the endless /dev/zero
    // would not hold the test process.
    auto error = tw::test::run_in_child([this] { return cycle().value_or("no failure"); });
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(SkinAgent, AFailureIsLoggedOnceUntilItChangesOrAPassGoesWell) {
  write_file(config_dir() / "skin-agent.json", "{}");
  write_file(config_dir() / "skin-device.json", "\"c\"");
  const std::string down = "HTTP status server error (503 Service Unavailable) for url (" + service.origin() + "/skins/v1/list)";
  const std::string gone = "HTTP status client error (404 Not Found) for url (" + service.origin() + "/skins/v1/list)";
  struct Pass {
    int status;
    std::string logged;  // the record the pass adds, without its time
  };
  // The first 503 is logged, and the next two identical failures are not. The 404 differs and is
  // logged. The 200 pass resets the state, so the following 404 is logged again.
  const Pass passes[] = {
      {503, "[warn] 皮肤同步失败：" + down + "\n"}, {503, ""}, {503, ""},
      {404, "[warn] 皮肤同步失败：" + gone + "\n"}, {200, ""},
      {404, "[warn] 皮肤同步失败：" + gone + "\n"},
  };
  for (const auto& pass : passes) {
    service.on("GET /skins/v1/list", pass.status == 200 ? FakeReply{200, std::nullopt, "[]"} : FakeReply{pass.status});
    const std::size_t before = log_text().size();
    cycle();
    std::string logged = log_text().substr(before);
    // Drops everything up to the first "] ", the time stamp, leaving the level tag and the
    // message.
    if (!logged.empty()) logged = logged.substr(logged.find("] ") + 2);
    EXPECT_EQ(logged, pass.logged) << pass.status;
  }
}

TEST_F(SkinAgent, TheServiceWordsReachThePageShortAndPrintable) {
  hp.pages.listen("settings", "qlo:skin_error");
  write_file(config_dir() / "skin-agent.json", "{}");
  write_file(config_dir() / "skin-device.json", "\"c\"");
  // The reason phrase carries a right-to-left override, two CJK characters and 20,000 letters A.
  service.on("GET /skins/v1/list", FakeReply{503, "\u202e\u91cd\u8981 " + std::string(20'000, 'A')});
  ASSERT_TRUE(cycle().has_value());
  const auto sent = hp.pages.sent("qlo:skin_error");
  ASSERT_EQ(sent.size(), 1u);
  const std::string shown = json::parse(sent[0].payload).get<std::string>();
  EXPECT_TRUE(shown.starts_with("HTTP status server error (503 ")) << shown;
  // The shown text keeps the start of the status and is cut to 199 characters plus an ellipsis.
  // The ellipsis takes three bytes in UTF-8, so the text is 202 bytes.
  EXPECT_TRUE(shown.ends_with("A\u2026")) << shown;
  // 200 characters in all: the service's escaped words are ASCII.
  EXPECT_EQ(shown.size(), 199u + std::string("\u2026").size());
  EXPECT_EQ(tw::base::printable_text(shown, 200), shown);  // nothing left to clean
}

TEST_F(SkinAgent, SuccessfulPassAnnouncesToEveryWindowAndReportsNothing) {
  hp.pages.listen("settings", "qlo:skin_error");
  hp.pages.listen("settings", "qlo:skin_updated");
  hp.pages.listen("overlay", "qlo:skin_updated");
  write_file(config_dir() / "skin-agent.json", "{}");
  write_file(config_dir() / "skin-device.json", "\"c\"");
  const std::string body = valid_bundle("Fox").dump();
  service.on(std::string("GET /skins/v1/get/") + kUuid1, FakeReply{200, std::nullopt, body});
  // The list names one skin at revision 1, whose digest is the SHA-256 of the body served by get,
  // so the pass fetches that body and accepts it.
  service.on("GET /skins/v1/list",
             FakeReply{200, std::nullopt, json::array({{{"id", kUuid1}, {"revision", 1}, {"digest", tw::skins::sha256_hex(body)}, {"received", 1}}}).dump()});

  EXPECT_FALSE(cycle().has_value());
  EXPECT_TRUE(hp.pages.sent("qlo:skin_error").empty());
  const auto updated = hp.pages.sent("qlo:skin_updated");
  // Each listening window hears skin_updated once, with the catalogue key as payload, and the
  // refresh callback runs once for the pass.
  ASSERT_EQ(updated.size(), 2u);
  for (const auto& s : updated) EXPECT_EQ(s.payload, json(std::string("skin-") + kUuid1).dump());
  EXPECT_EQ(refreshes, 1);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(tw::skins::skin_catalog(app()), (Pairs{{std::string("skin-") + kUuid1, "Fox"}}));
  EXPECT_TRUE(fs::exists(config_dir() / "skins" / (std::string(kUuid1) + ".json")));

  // The next start finds the same catalogue on disk.
  auto reloaded = tw::skins::load_skins_folder(config_dir() / "skins");
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
  EXPECT_EQ(reloaded->size(), 1u);
}

}  // namespace
