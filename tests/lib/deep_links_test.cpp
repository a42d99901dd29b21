/*
 * Tests parsing of skin deep links: a table of URL strings run through parse_url and
 * skin_pack_from_link, then whole link events handled by on_deep_link_urls. The DeepLinks fixture
 * creates the settings window and installs two skins, so links can point at an installed or a
 * missing skin. An event payload is a JSON array of URL strings, and any malformed part makes the
 * whole event be ignored.
 */
#include "core_fixture.hpp"
#include "skins/sync.hpp"

#include "lib/deep_links.hpp"

namespace tw::test {
namespace {

// A fixed skin id used to build both the links and the pack id "skin-" + id.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(DeepLinkUrls, Table) {
  const std::string u = kId;
  const std::string pack = "skin-" + u;
  struct Case {
    std::string url;
    std::optional<std::string> pack;  // none: no skin link (or no URL at all)
  };
  // Accepted: the hyphenated id, the bare uppercase hex form, a urn:uuid prefix, an extra slash, a
  // query and fragment, any scheme case, surrounding whitespace, dot segments, userinfo and a
  // port. Rejected: braces, a trailing slash, an uppercase host, a missing or shortened id, a
  // missing authority and any other scheme.
  const std::vector<Case> cases = {
      {"tumblewisp://skin/" + u, pack},
      {"tumblewisp://skin/0F8FAD5BD9CB469FA16570867728950E", pack},
      {"tumblewisp://skin/{" + u + "}", std::nullopt},  // the path escapes the braces
      {"tumblewisp://skin/urn:uuid:" + u, pack},
      {"tumblewisp://skin//" + u, pack},
      {"tumblewisp://skin/" + u + "?from=card#top", pack},
      {"TumbleWisp://skin/" + u, pack},
      {"  tumblewisp://skin/" + u + "\n", pack},
      {"tumblewisp://skin/a/../" + u, pack},
      {"tumblewisp://skin/" + u + "/", std::nullopt},
      {"tumblewisp://SKIN/" + u, std::nullopt},
      {"tumblewisp://skin/", std::nullopt},
      {"tumblewisp://skin", std::nullopt},
      {"tumblewisp://skin/" + u.substr(1), std::nullopt},
      {"tumblewisp:skin/" + u, std::nullopt},
      {"tumblewisp:///" + u, std::nullopt},
      {"https://skin/" + u, std::nullopt},
      {"tumblewisp://user@skin/" + u, pack},
      {"tumblewisp://skin:8080/" + u, pack},
  };
  for (const auto& c : cases) {
    auto url = core::parse_url(c.url);
    // Every table URL parses; only the skin extraction differs between cases.
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(core::skin_pack_from_link(*url), c.pack) << c.url;
  }
  // These fail URL parsing itself: no scheme, a scheme starting with a digit, a space or pipe in
  // the host, a port above 65535, or an empty host.
  for (std::string bad : {"", "no scheme", "1tumblewisp://skin/x", "tumblewisp://sk in/x", "tumblewisp://skin:99999/x",
                          "tumblewisp://sk|n/x", "tumblewisp://:80/x", ":x"}) {
    EXPECT_FALSE(core::parse_url(bad).has_value()) << bad;
  }
}

class DeepLinks : public CoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hp.windows.create(core().config().settings_window));
    install_skin(std::string("skin-") + kId, "Ghost");
    install_skin("skin-11111111-2222-4333-8444-555555555555", "Two");
  }
  void open(const std::string& payload) { core::on_deep_link_urls(core(), payload); }
};

// A link to an installed skin shows the settings window and saves that pack with enabled forced
// on. The live state wears the same pack.
TEST_F(DeepLinks, InstalledSkinIsWornWithTheEffectsOn) {
  auto s = shared();
  s.enabled = false;
  set_shared(s);
  open(std::string(R"(["tumblewisp://skin/)") + kId + "\"]");
  EXPECT_TRUE(hp.windows.get("settings")->visible);
  auto stored = core::parse_settings(read_file(settings_file())).value();
  EXPECT_EQ(stored.pack, std::string("skin-") + kId);
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(live().pack, stored.pack);
}

TEST_F(DeepLinks, TwoLinksAreHandledInOrder) {
  // Links are handled in array order, so the later pack is the one that ends up saved. Whitespace
  // around the array is accepted.
  open(std::string(R"([ "tumblewisp://skin/)") + kId + R"(", "tumblewisp://skin/11111111222243338444555555555555" ] )");
  EXPECT_EQ(shared().pack, "skin-11111111-2222-4333-8444-555555555555");
}

// The user asks for a skin that is not installed (its download may have failed): every failed
// skin is tried again by the next sync pass.
TEST_F(DeepLinks, UnknownSkinShowsTheWindowAndEndsTheSyncWaits) {
  // Seed a failed-download entry to see whether a link clears it.
  auto& backoff = core().store().emplace<skins::SyncBackoff>();
  const skins::SyncBackoff::Failed failed{1, "d", 3, 1'000'000};
  backoff.skins["skin-99999999-2222-4333-8444-555555555555"] = failed;
  open(R"(["tumblewisp://skin/99999999-2222-4333-8444-555555555555"])");
  EXPECT_TRUE(hp.windows.get("settings")->visible);
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  // A link to a missing skin saves nothing, only shows the window, and drops every sync backoff
  // entry so the next pass retries.
  EXPECT_TRUE(backoff.skins.empty());
  // An installed skin asks for nothing new.
  backoff.skins["skin-99999999-2222-4333-8444-555555555555"] = failed;
  open(std::string(R"(["tumblewisp://skin/)") + kId + R"("])");
  // A link to an installed skin leaves the backoff entries alone.
  EXPECT_EQ(backoff.skins.size(), 1u);
}

TEST_F(DeepLinks, MalformedEventsAreIgnoredWhole) {
  const std::string good = std::string("\"tumblewisp://skin/") + kId + "\"";
  const std::string array = "[" + good + "]";
  // Each payload holds a good link but is rejected as a whole: a bare string, a non-string or
  // unparsable element, trailing text, an object, a wrong host case or scheme, a NUL byte, a
  // leading BOM, or form-feed and vertical-tab padding.
  std::vector<std::string> payloads = {good, "[" + good + ",1]", "[" + good + ",\"not a url\"]", array + " x", "{}",
                                       "[\"tumblewisp://SKIN/" + std::string(kId) + "\"]",
                                       "[\"other://skin/" + std::string(kId) + "\"]",
                                       array + std::string(1, '\0'),
                                       array + std::string(1, '\0') + "x",
                                       "\xEF\xBB\xBF" + array,
                                       "\f" + array,
                                       array + "\v"};
  // An invalid URL placed after the good one also voids the whole event.
  for (const char* bad : {"http://", "http://1.2.3.999/", "https://ex%zzample/", "file://host:99/"})
    payloads.push_back("[" + good + ",\"" + bad + "\"]");
  for (const auto& payload : payloads) {
    open(payload);
    // A rejected event neither shows the window nor writes settings.
    EXPECT_FALSE(hp.windows.get("settings")->visible) << payload;
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << payload;
  }
}

}  // namespace
}  // namespace tw::test
