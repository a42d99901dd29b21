/*
 * Checks event routing and command dispatch on an App built by AppFixture, whose host stubs live
 * in hp: windows, a fake page bridge (pages) that records what it sends, an event loop and command
 * invocation. The table test loads routing_cases.json, creates its windows, registers page
 * listeners through the bridge and native listeners through listen(). Then, case by case, it sends
 * from the native side or emits from a page, drains the loop and compares the listeners that heard
 * the event. The other tests cover reloads, refused windows, first-wins native listeners and
 * responders that answer only once.
 */
#include "support/app_fixture.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace tw::test {
namespace {

using nlohmann::json;

// TW_TEST_SUPPORT_DIR is a build-time path; if the file is missing, json::parse throws and the
// test fails.
json load_cases() {
  std::ifstream in(std::string(TW_TEST_SUPPORT_DIR) + "/routing_cases.json");
  return json::parse(in);
}

class RouterTable : public AppFixture {};

// Every case of the shared table, through the App: page listeners registered by the pages'
// bridge, native listeners by listen().
TEST_F(RouterTable, FollowsTheSharedRoutingCases) {
  json table = load_cases();
  auto& a = app();
  // pages.listen returns transport ids, which are mapped back to the table's string ids so that
  // the expected "heard" lists compare by name.
  std::map<std::uint64_t, std::string> id_of;  // transport id -> table id
  for (const auto& w : table["windows"]) ASSERT_TRUE(hp.windows.create({.label = w.get<std::string>()}));
  for (const auto& l : table["page_listeners"]) {
    std::optional<std::string> target;
    if (!l["target"].is_null()) target = l["target"].get<std::string>();
    auto id = hp.pages.listen(l["window"], l["event"], target);
    id_of[id] = l["id"];
  }
  std::map<std::string, std::vector<std::string>> native_heard;
  for (const auto& n : table["native_listeners"]) {
    std::string name = n;
    // name is captured by value because the loop variable dies; native_heard is captured by
    // reference so each case can inspect it.
    a.listen(name, [&native_heard, name](const std::string& payload) { native_heard[name].push_back(payload); });
  }

  for (const auto& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Listeners stay registered across cases, but the recorded sends and native calls are reset so
    // each case sees only its own deliveries.
    hp.pages.clear();
    native_heard.clear();
    std::string event;
    // A case has either "send" (native side: a null "to" broadcasts through emit_all, otherwise
    // emit_to the label) or "emit" (from a page, with the payload turned into JSON text).
    if (c.contains("send")) {
      event = c["send"]["event"];
      if (c["send"]["to"].is_null()) {
        a.emit_all(event, c["send"]["payload"]);
      } else {
        a.emit_to(c["send"]["to"].get<std::string>(), event, c["send"]["payload"]);
      }
    } else {
      event = c["emit"]["event"];
      hp.pages.emit(c["emit"]["from"], event, c["emit"]["payload"].dump());
    }
    // Delivery goes through the loop, so queued work must run before sent() is read.
    hp.loop.drain();

    std::vector<std::string> heard;
    for (const auto& s : hp.pages.sent())
      for (auto id : s.ids) heard.push_back(id_of.at(id));
    std::vector<std::string> expected = c["heard"];
    // Delivery order is not checked; both lists are sorted before comparing.
    std::ranges::sort(heard);
    std::ranges::sort(expected);
    EXPECT_EQ(heard, expected);
    // native_heard is keyed by listener name, so contains(event) tells whether the native listener
    // for that event fired.
    EXPECT_EQ(native_heard.contains(event), c["native_heard"].get<bool>());
    // When given, native_payload_text pins the exact text of the single payload the native
    // listener received.
    if (c.contains("native_payload_text")) {
      ASSERT_EQ(native_heard[event].size(), 1u);
      EXPECT_EQ(native_heard[event][0], c["native_payload_text"].get<std::string>());
    }
  }
}

TEST_F(RouterTable, ReloadedPageLosesItsListeners) {
  auto& a = app();
  hp.pages.listen("overlay", "qlo:pack", std::string("overlay"));
  // A reload drops the page's listeners, so the later broadcast reaches no page.
  hp.pages.reload("overlay");
  a.emit_all("qlo:pack", "zen");
  EXPECT_TRUE(hp.pages.sent().empty());
}

TEST_F(RouterTable, WindowsOutsideTheGrantCannotListenOrEmit) {
  auto& a = app();
  int heard = 0;
  a.listen("qlo:ui_quit", [&](const std::string&) { ++heard; });
  // The page hears of each refusal: its promise rejects instead of resolving.
  auto listened = hp.pages.listen_checked("stranger", "qlo:pack");
  // A refused listen or emit comes back as an error string naming the operation and the window.
  ASSERT_FALSE(listened.has_value());
  EXPECT_EQ(listened.error(), "event:listen not allowed on window stranger");
  auto emitted = hp.pages.emit("stranger", "qlo:ui_quit", "{}");
  ASSERT_FALSE(emitted.has_value());
  EXPECT_EQ(emitted.error(), "event:emit not allowed on window stranger");
  // "overlayx" is refused while "overlay-8" is accepted further down, so a label only counts as
  // granted when it matches the allowed form, not merely when it begins with "overlay".
  EXPECT_FALSE(hp.pages.emit("overlayx", "qlo:ui_quit", "{}").has_value());
  a.emit_all("qlo:pack", "zen");
  hp.loop.drain();
  EXPECT_EQ(heard, 0);
  EXPECT_TRUE(hp.pages.sent().empty());
  EXPECT_TRUE(hp.pages.emit("overlay-8", "qlo:ui_quit", "{}").has_value());
  EXPECT_TRUE(hp.pages.listen_checked("overlay-8", "qlo:pack").has_value());
  // The one accepted emit reached the native listener without another drain of the loop.
  EXPECT_EQ(heard, 1);
}

TEST_F(RouterTable, NativeListenerPerNameFirstWins) {
  auto& a = app();
  std::vector<std::string> got;
  a.listen("qlo:x", [&](const std::string& p) { got.push_back("first " + p); });
  // A second listen on the same name does not replace the first; the payload arrives as raw JSON
  // text.
  a.listen("qlo:x", [&](const std::string& p) { got.push_back("second " + p); });
  hp.pages.emit("settings", "qlo:x", "\"a\"");
  EXPECT_EQ(got, std::vector<std::string>{"first \"a\""});
}

TEST_F(RouterTable, CommandsCarryTheTransportLabelAndAnswerOnce) {
  auto& a = app();
  std::vector<shell::Command> kept;
  a.set_command_handler([&](shell::Command c) { kept.push_back(std::move(c)); });
  // invoke returns a shared result record; the handler here keeps the Command, so the answer stays
  // pending.
  auto r1 = hp.pages.invoke("overlay-1", "skin_bundle", R"({"id":"x","window":"settings"})");
  // Argument text that is not JSON still reaches the handler, with args as an object.
  auto r2 = hp.pages.invoke("settings", "skin_board", "not json");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].window, "overlay-1");
  EXPECT_EQ(kept[0].args["id"], "x");
  EXPECT_TRUE(kept[1].args.is_object());
  // Nothing is answered until the responder is used.
  EXPECT_FALSE(r1->answered);
  // A moved responder still answers the original invocation.
  shell::Responder moved = std::move(kept[0].responder);
  moved.resolve(json{{"ok", true}});
  // Only the first answer counts; the later reject leaves the resolved value in place.
  moved.reject("late");
  EXPECT_TRUE(r1->ok);
  EXPECT_EQ(r1->value, R"({"ok":true})");
  // Clearing kept destroys r2's responder, which has not answered yet, and that rejects r2.
  kept.clear();  // an unanswered responder rejects when dropped
  EXPECT_TRUE(r2->answered);
  EXPECT_FALSE(r2->ok);
}

TEST_F(RouterTable, ArrayArgumentsAreRefused) {
  auto& a = app();
  a.set_command_handler([](shell::Command c) { c.responder.resolve(nullptr); });
  // The handler would resolve with null, so a rejected answer shows that an array argument is
  // refused before the handler is reached.
  auto r = hp.pages.invoke("settings", "skin_board", "[1]");
  EXPECT_TRUE(r->answered);
  EXPECT_FALSE(r->ok);
}

}  // namespace
}  // namespace tw::test
