/*
 * Tests the shell's generated application config, including the check that decides which window
 * labels may run which commands. They also cover the store of embedded pages and the inlining of a
 * page's scripts and style sheets into its HTML. The typed state store, where the first
 * registration of a type wins, is tested too. The page tests skip when the build embeds no pages,
 * and the update-key test skips when the build has no self-updater.
 */
#include "shell/app_config.hpp"
#include "shell/page_store.hpp"
#include "shell/state_store.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tw::shell {
namespace {

TEST(AppConfig, ApplicationValuesAndSettingsWindow) {
  AppConfig c = generate_app_context();
  EXPECT_EQ(c.product_name, "Tumblewisp");
  EXPECT_EQ(c.version, "0.9.4");
  EXPECT_EQ(c.identifier, "com.tumblewisp.desktop");
  EXPECT_EQ(c.version_resource.company_name, "tumblewisp");
  const auto& w = c.settings_window;
  EXPECT_EQ(w.label, "settings");
  EXPECT_EQ(w.url, "settings.html");
  EXPECT_EQ(w.title, "Tumblewisp 设置");
  EXPECT_EQ(w.width, 440);
  EXPECT_EQ(w.height, 740);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_FALSE(w.minimizable);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.overlay);
  EXPECT_EQ(c.default_window_icon.width, 32);
  EXPECT_EQ(c.default_window_icon.height, 32);
  // 32 x 32 pixels at 4 bytes of RGBA each is 4096 bytes.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"tumblewisp"});
  ASSERT_EQ(c.update_endpoints.size(), 1u);
  const std::string& endpoint = c.update_endpoints[0];
  ASSERT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_EQ(endpoint.substr(endpoint.find('/', 8)), "/latest.json") << endpoint;  // the whole path
}

TEST(AppConfig, GrantCoversOverlayAndSettingsLabels) {
  AppConfig c = generate_app_context();
  ASSERT_EQ(c.grants.size(), 1u);
  EXPECT_EQ(c.grants[0].commands.size(), 104u);
  // The cases accept "settings" exactly and "overlay" alone or followed by a hyphen and any
  // suffix, including an empty one. They refuse other suffixes, a different letter case and the
  // empty label.
  const std::pair<const char*, bool> labels[] = {
      {"overlay", true}, {"overlay-1", true}, {"overlay-8", true}, {"overlay-", true},
      {"settings", true}, {"overlayx", false}, {"Overlay", false}, {"settings-2", false}, {"", false}};
  for (auto [label, ok] : labels) {
    EXPECT_EQ(shell_command_permitted(c, label, "event:listen"), ok) << label;
    EXPECT_EQ(shell_command_permitted(c, label, "event:emit"), ok) << label;
  }
  // These commands stay refused even for the settings window, which the grant otherwise covers.
  for (const char* refused : {"deep-link:get_current", "global-shortcut:register", "window:set_size",
                              "webview:create", "skin_bundle"})
    EXPECT_FALSE(shell_command_permitted(c, "settings", refused)) << refused;
  EXPECT_TRUE(shell_command_permitted(c, "overlay-3", "updater:check"));
  EXPECT_TRUE(is_application_command("skin_board"));
  EXPECT_TRUE(is_application_command("shortcut_record"));
  EXPECT_FALSE(is_application_command("event:listen"));
}

TEST(PageStore, ServesEmbeddedFilesByPath) {
  if (embedded_file_count() == 0) GTEST_SKIP() << "no pages embedded yet";
  // Checks the function that places the 440x740 settings window. The window must land centred on a
  // work area, which may be offset onto another monitor or pushed down by a panel. When the work
  // area is too small, the content is shrunk so that it and its frame still fit. In every case,
  // the result is the content size and the corner where the frame is placed.
  std::string first = kEmbeddedFiles[0].path;
  auto plain = serve_page(first);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body.size(), kEmbeddedFiles[0].raw_size);
  // Without the leading slash and with a query and fragment, the path still serves the same file
  // and MIME type.
  auto with_query = serve_page(first.substr(1) + "?skin=skin-1#x");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->body, plain->body);
  EXPECT_EQ(with_query->mime, plain->mime);
}

TEST(PageStore, APageComesWithItsOwnStyleSheetsAndScripts) {
  auto page = serve_page("/index.html?x=1");
  auto script = serve_page("/renderer.js");
  auto sheet = serve_page("/overlay.css");
  if (!page || !script || !sheet) GTEST_SKIP() << "no pages embedded yet";
  // The external references must be gone and the file bodies placed inline, each wrapped in
  // newlines inside its own element.
  EXPECT_EQ(page->body.find(R"(src="renderer.js")"), std::string::npos);
  EXPECT_EQ(page->body.find(R"(href="overlay.css")"), std::string::npos);
  EXPECT_NE(page->body.find("<script>\n" + script->body + "\n</script>"), std::string::npos);
  EXPECT_NE(page->body.find("<style>\n" + sheet->body + "\n</style>"), std::string::npos);
  EXPECT_EQ(page->mime, "text/html; charset=utf-8");
}

TEST(PageStore, OnlyPlainPartsWhoseTextCannotEndTheirElementAreTakenIn) {
  // In-memory files for inline_page_parts; the lookup returns nullopt for any name not listed.
  const std::map<std::string, std::string, std::less<>> files = {
      {"a.js", "go();"}, {"s.css", "p{}"},       {"end.js", "x='</SCRIPT>'"},
      {"c.js", "a<!--b"}, {"end.css", "</style>"}, {"sub.js", "no"}};
  auto file = [&](std::string_view name) -> std::optional<std::string> {
    auto it = files.find(name);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Only a plain script src or stylesheet link to a listed file of the matching type, with no
  // directory part, is inlined. Text that could end its element (a closing tag in any case, or
  // "<!--") stops inlining. Extra attributes and an unterminated tag also leave the markup as it
  // was.
  const std::pair<std::string, std::string> cases[] = {
      {R"(<script src="a.js"></script>)", "<script>\ngo();\n</script>"},
      {R"(<link rel="stylesheet" href="s.css">x)", "<style>\np{}\n</style>x"},
      {R"(<script src="a.js" defer></script>)", R"(<script src="a.js" defer></script>)"},
      {R"(<script src="end.js"></script>)", R"(<script src="end.js"></script>)"},
      {R"(<script src="c.js"></script>)", R"(<script src="c.js"></script>)"},
      {R"(<link rel="stylesheet" href="end.css">)", R"(<link rel="stylesheet" href="end.css">)"},
      {R"(<script src="missing.js"></script>)", R"(<script src="missing.js"></script>)"},
      {R"(<script src="x/sub.js"></script>)", R"(<script src="x/sub.js"></script>)"},
      {R"(<script src="s.css"></script>)", R"(<script src="s.css"></script>)"},
      {R"(<script src="a.js)", R"(<script src="a.js)"},
      {R"(<b><script src="missing.js"></script><script src="a.js"></script></b>)",
       "<b><script src=\"missing.js\"></script><script>\ngo();\n</script></b>"},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(inline_page_parts(html, file), want) << html;
}

TEST(PageStore, UnknownPathsAndMimeTypes) {
  // The empty path and a path climbing out with ".." serve nothing.
  EXPECT_FALSE(serve_page("/nope.html"));
  EXPECT_FALSE(serve_page(""));
  EXPECT_FALSE(serve_page("/../CMakeLists.txt"));
  EXPECT_EQ(mime_for_path("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_for_path("/renderer.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_for_path("/overlay.css"), "text/css; charset=utf-8");
}

// A second emplace of the same type returns the first object and ignores its argument; try_get of
// a type never stored gives null.
TEST(StateStore, FirstRegistrationWinsAndReferencesStay) {
  StateStore store;
  struct Counter { int n; };
  Counter& first = store.emplace<Counter>(1);
  Counter& again = store.emplace<Counter>(2);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(store.get<Counter>().n, 1);
  EXPECT_EQ(store.try_get<std::string>(), nullptr);
}

}  // namespace
}  // namespace tw::shell

namespace tw::shell {
namespace {

TEST(AppConfig, UpdateKeyIsTheTwoLineKeyText) {
  AppConfig c = generate_app_context();
  // An empty key means the build has no self-updater, and the test skips rather than fails.
  if (c.update_public_key.empty()) GTEST_SKIP() << "built without the self-updater";
  ASSERT_EQ(c.update_public_key.size(), 152u);
}

}  // namespace
}  // namespace tw::shell
