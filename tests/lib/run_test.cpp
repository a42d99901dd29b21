/*
 * Runs core::exe_main end to end on the headless platform through Program, which queues a
 * settings-page listener and asks the loop to quit before main runs. Program also turns the
 * ProcessExit thrown at exit into a plain return code. Each test prepares the fake platform hp or
 * files in the config and local folders, starts, and then inspects windows, tray, dialogs, the
 * page events sent, the log and the files left behind. Several tests post user actions into the
 * error box's nested loop through while_error_box. start_in_child runs a start in a child process,
 * so a hang or runaway growth is reported instead of stalling the suite.
 */
#include "support/app_fixture.hpp"
#include "support/child.hpp"
#include "support/waits.hpp"

#include "lib/run.hpp"
#include "lib/settings.hpp"
#include "shortcuts/file.hpp"
#include "skins/catalog.hpp"
#include "skins/files.hpp"
#include "skins/validate.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <sstream>

namespace tw::test {
namespace {

using platform::headless::ProcessExit;


// Runs the whole program on the headless platform until its loop has nothing left to do.
class Program final : public AppFixture {
 public:
  using AppFixture::config_dir;
  using AppFixture::hp;
  using AppFixture::local_dir;
  using AppFixture::log_text;
  using AppFixture::tmp;
  // An empty body makes the fixture concrete, so tests can build it as a plain local object and
  // start it more than once per TEST.
  void TestBody() override {}

  // The box names the log this run really writes.
  std::string log_hint() const {
    // The path is the local folder's log, so this matches the box only in tests where the local
    // folder exists.
    return "日志文件:" + (local_dir() / "tumblewisp.log").string() + "\n把日志发给客服可帮助定位问题。";
  }

  int start() {
    // Runs first on the loop, once the App exists: a settings page listening to everything.
    hp.loop.post([this] {
      for (const char* e : {"qlo:state", "qlo:enabled", "qlo:pack", "qlo:precision", "qlo:spotlight", "qlo:selection",
                            "qlo:lerp", "qlo:scale", "qlo:operation_error"})
        hp.pages.listen("settings", e);
    });
    // The quit is requested before exe_main runs, so the loop returns once the queued work is done
    // instead of waiting for more events.
    hp.loop.quit();
    try {
      core::exe_main(hp.platform());
    } catch (const ProcessExit& e) {
      return e.code;
    }
    // Reaching here means exe_main returned without a ProcessExit, which no test expects.
    return -1;
  }
  std::vector<std::string> events() {
    // Events are listed in the order they were sent, across all pages.
    std::vector<std::string> out;
    for (auto& s : hp.pages.sent()) out.push_back(s.event);
    return out;
  }
  // Parses the payload of the most recent qlo:state, so at least one state must have been sent.
  nlohmann::json last_state() { return nlohmann::json::parse(hp.pages.sent("qlo:state").back().payload); }
};

TEST(Start, CleanFirstStart) {
  Program p;
  EXPECT_EQ(p.start(), 0);
  // A first start makes the skins folder and the device identity file, but writes settings and
  // shortcuts only when they change.
  EXPECT_TRUE(std::filesystem::is_directory(p.config_dir() / "skins"));
  EXPECT_TRUE(std::filesystem::exists(p.config_dir() / "skin-device.json"));
  EXPECT_FALSE(std::filesystem::exists(p.config_dir() / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(p.config_dir() / "shortcuts.json"));
  EXPECT_NE(p.log_text().find("] [start] v0.9.4\n"), std::string::npos) << p.log_text();
  EXPECT_TRUE(p.hp.dialogs.error_boxes.empty());

  auto settings = p.hp.windows.get("settings");
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(settings->visible && settings->focused);
  EXPECT_TRUE(p.hp.windows.exists("overlay"));
  EXPECT_TRUE(p.hp.tray.created);
  EXPECT_EQ(p.hp.tray.id, "main");
  EXPECT_EQ(p.hp.autostart.launch_args, std::vector<std::string>{"--autostart"});
  EXPECT_EQ(p.hp.deep_links.scheme, "tumblewisp");

  auto state = p.last_state();
  EXPECT_EQ(state["enabled"], true);
  EXPECT_EQ(state["pack"], "brand");
  EXPECT_EQ(state["lerp"], 0.55);
  EXPECT_EQ(state["scale"], 1.0);
  EXPECT_EQ(state["skins"], nlohmann::json::array());
  EXPECT_EQ(state["version"], "0.9.4");
  // Each of these toggles is off in the default state.
  for (const char* k : {"hide_real", "spotlight", "present_auto", "sel_hi", "precision"}) EXPECT_EQ(state[k], false) << k;

  auto ev = p.events();
  // Gives the position of an event's first send, or ev.size() if it was never sent.
  auto at = [&](const std::string& name) { return std::ranges::find(ev, name) - ev.begin(); };
  EXPECT_LT(at("qlo:lerp"), at("qlo:scale"));
  EXPECT_LT(at("qlo:scale"), at("qlo:enabled"));
  ASSERT_GE(ev.size(), 2u);
  // qlo:pack and then qlo:state are the last two sends of the start.
  EXPECT_EQ(ev[ev.size() - 2], "qlo:pack");
  EXPECT_EQ(ev.back(), "qlo:state");

  // The delayed update check is the last thread and uses the default stack; the others 2 MiB.
  auto& threads = p.hp.process.threads_started;
  ASSERT_GE(threads.size(), 2u);
  EXPECT_EQ(threads.back().second, 0u);
  // 2u << 20 is 2097152 bytes, the 2 MiB every thread but the last asks for.
  for (std::size_t i = 0; i + 1 < threads.size(); ++i) EXPECT_EQ(threads[i].second, 2u << 20) << i;
}

TEST(Start, AutostartKeepsTheWindowHiddenUnlessALinkAsks) {
  Program p;
  p.hp.process.args_list = {"--autostart"};
  EXPECT_EQ(p.start(), 0);
  // At login the settings window is made but left hidden.
  EXPECT_FALSE(p.hp.windows.get("settings")->visible);
  EXPECT_TRUE(p.hp.tray.created);
}

// Until a cursor is on screen the settings page would only slow the overlays' pages down.
TEST(Start, AtLoginTheSettingsWindowIsMadeOnceACursorShowsOrWhenAskedFor) {
  struct Case {
    const char* name;
    std::function<void(Program&)> then;
    bool visible;
  };
  // The last field is the expected visibility: a cursor arriving makes the window but keeps it
  // hidden, while the tray's item shows it.
  const std::vector<Case> cases = {
      {"the first cursor comes on screen", [](Program& p) { p.hp.windows.set_composited(true); }, false},
      {"the tray asks for it", [](Program& p) { p.hp.tray.click("settings"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.hp.process.args_list = {"--autostart"};
    // With compositing off at start, no settings window is made at all during the start.
    p.hp.windows.set_composited(false);
    EXPECT_EQ(p.start(), 0);
    EXPECT_TRUE(p.hp.windows.exists("overlay"));
    EXPECT_FALSE(p.hp.windows.exists("settings"));
    c.then(p);
    auto settings = p.hp.windows.get("settings");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->visible, c.visible);
  }
}

TEST(Start, StartLinkShowsTheWindowEvenAtLogin) {
  Program p;
  p.hp.process.args_list = {"--autostart"};
  // A link given at launch overrides the hidden start that --autostart would give.
  p.hp.deep_links.start = {"tumblewisp://skin/0f8fad5b-d9cb-469f-a165-70867728950e"};
  EXPECT_EQ(p.start(), 0);
  EXPECT_TRUE(p.hp.windows.get("settings")->visible);
}

TEST(AutostartArgument, OnlyTheExactArgumentCounts) {
  // Matching is exact: a different case, an added value, a prefix, a trailing space or a single
  // dash all fail.
  EXPECT_TRUE(core::has_autostart_arg({"/bin/tumblewisp", "--autostart"}));
  for (std::string a : {"--Autostart", "--autostart=1", "x--autostart", "--autostart ", "-autostart"})
    EXPECT_FALSE(core::has_autostart_arg({"/bin/tumblewisp", a})) << a;
}

TEST(CommandLine, HelpAndVersionAnswerUnknownOptionsAreRefusedEverythingElseStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string starts_with;  // empty: the program starts
    int exit_code = 0;
  };
  const std::string refused = "tumblewisp：未知选项“";
  // Rules the cases pin down: args[0] is the program's path and never read as an option. The first
  // of help or version wins, and later arguments go unchecked. An unknown option is refused with
  // code 2, and the usage text follows the refusal. Escape and bell bytes are shown as spaces.
  // Arguments not starting with a dash, links included, let the program start.
  const Case cases[] = {
      {{"/usr/bin/tumblewisp", "--version"}, "Tumblewisp 0.9.4\n"},
      {{"/usr/bin/tumblewisp", "-V"}, "Tumblewisp 0.9.4\n"},
      {{"/usr/bin/tumblewisp", "--help"}, "用法：tumblewisp"},
      {{"/usr/bin/tumblewisp", "-h"}, "用法：tumblewisp"},
      {{"/usr/bin/tumblewisp", "--autostart", "--help"}, "用法：tumblewisp"},
      {{"/usr/bin/tumblewisp", "tumblewisp://skin/x", "-h"}, "用法：tumblewisp"},
      {{"/usr/bin/tumblewisp", "--version", "--help"}, "Tumblewisp 0.9.4\n"},
      {{"/usr/bin/tumblewisp", "-h", "--bogus"}, "用法：tumblewisp"},
      {{"/usr/bin/tumblewisp", "--bogus", "-h"}, refused + "--bogus”\n用法：tumblewisp", 2},
      {{"/usr/bin/tumblewisp", "--helps"}, refused + "--helps”", 2},
      {{"/usr/bin/tumblewisp", "--Version"}, refused + "--Version”", 2},
      {{"/usr/bin/tumblewisp", "-v"}, refused + "-v”", 2},
      {{"/usr/bin/tumblewisp", "--Autostart"}, refused + "--Autostart”", 2},
      {{"/usr/bin/tumblewisp", "--autostart=1"}, refused + "--autostart=1”", 2},
      {{"/usr/bin/tumblewisp", "-"}, refused + "-”", 2},
      {{"/usr/bin/tumblewisp", "--"}, refused + "--”", 2},
      {{"/usr/bin/tumblewisp", "tumblewisp://skin/x", "--autostart", "-x"}, refused + "-x”", 2},
      // No control sequence reaches the terminal.
      {{"/usr/bin/tumblewisp", "-\x1b]0;x\x07"}, refused + "- ]0;x ”", 2},
      {{"/usr/bin/tumblewisp"}, ""},
      {{"--help"}, ""},  // the program's own path
      {{"-x"}, ""},
      {{"/usr/bin/tumblewisp", "--autostart"}, ""},
      {{"/usr/bin/tumblewisp", "tumblewisp://skin/--help"}, ""},
      {{"/usr/bin/tumblewisp", "tumblewisp://skin/x", "--autostart"}, ""},
      {{"/usr/bin/tumblewisp", "x--help", ""}, ""},  // not links either: the program starts
  };
  for (const auto& c : cases) {
    auto answer = core::command_line_answer(c.args);
    if (c.starts_with.empty()) {
      // No answer means the program goes on to start.
      EXPECT_FALSE(answer) << c.args.back();
    } else {
      ASSERT_TRUE(answer) << c.args.back();
      EXPECT_TRUE(answer->text.starts_with(c.starts_with)) << answer->text;
      EXPECT_EQ(answer->exit_code, c.exit_code) << c.args.back();
    }
  }
}

TEST(Start, SecondStartHandsOverAndEndsWithZero) {
  Program p;
  // With another instance running, the start hands over and exits 0 without making windows or the
  // tray.
  p.hp.single_instance.other_running = true;
  EXPECT_EQ(p.start(), 0);
  EXPECT_TRUE(p.hp.windows.labels().empty());
  EXPECT_FALSE(p.hp.tray.created);
  EXPECT_TRUE(p.hp.dialogs.error_boxes.empty());
}

TEST(Start, StoredPackThatIsNotOfferedIsStillAnnounced) {
  Program p;
  write_file(p.config_dir() / "settings.json", R"({"pack":"skin-0f8fad5b-d9cb-469f-a165-70867728950e"})");
  EXPECT_EQ(p.start(), 0);
  auto packs = p.hp.pages.sent("qlo:pack");
  ASSERT_EQ(packs.size(), 1u);
  // The stored pack id is sent as a JSON string even though no such pack is offered.
  EXPECT_EQ(packs[0].payload, "\"skin-0f8fad5b-d9cb-469f-a165-70867728950e\"");
  // The state's pack is empty since the pack is not offered, while the preferences keep the stored
  // id.
  EXPECT_EQ(p.last_state()["pack"], "");
  EXPECT_EQ(p.last_state()["preferences"]["pack"], "skin-0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(Start, CursorsLeftHiddenByACrashAreRestored) {
  Program p;
  // A flag left from an earlier run makes the start restore the cursor and remove the flag.
  write_file(p.local_dir() / "cursor_hidden.flag", "1");
  EXPECT_EQ(p.start(), 0);
  EXPECT_FALSE(std::filesystem::exists(p.local_dir() / "cursor_hidden.flag"));
  EXPECT_GE(p.hp.cursor.restores, 1);
}

TEST(Start, LeftoversOfKilledSavesAreRemovedAndNothingElse) {
  namespace fs = std::filesystem;
  Program p;
  const fs::path c = p.config_dir();
  const std::string skin = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Leftovers are "." plus a known file name plus a six-character alphanumeric suffix, plus
  // shortcuts.tmp. Kept names differ by suffix length, a dash, an unknown or undotted base, an
  // uppercase skin id, or the shortcuts file, whose dotted form is not matched.
  const std::vector<fs::path> leftovers = {
      c / ".settings.json.Ab3xY9", c / ".skin-agent.json.000000", c / ".skin-device.json.zzzzzz",
      c / "skins" / ("." + skin + ".json.abcDEF"), c / "shortcuts.tmp"};
  const std::vector<fs::path> kept = {
      c / ".settings.json.abc12", c / ".settings.json.abc-de", c / ".settings.json.abcdefg",
      c / ".other.json.abcdef", c / "settings.json.abcdef", c / ".shortcuts.json.abcdef",
      c / ".skin-agent.json.OTHERS",  // another user's
      c / "skins" / ".0F8FAD5B-D9CB-469F-A165-70867728950E.json.abcdef", c / "skins" / ".notes.json.abcdef",
      c / "notes.txt"};
  for (const auto& f : leftovers) write_file(f, "{");
  for (const auto& f : kept) write_file(f, "{");
  // Changing the owner to another uid needs the privilege to chown; the ASSERT stops the test
  // where that is missing.
  ASSERT_EQ(::chown((c / ".skin-agent.json.OTHERS").c_str(), 4242, 4242), 0);
  const fs::path victim = c.parent_path() / "victim.txt";
  write_file(victim, "mine");
  // A link and a folder with leftover-shaped names must both stay, and the link's target must stay
  // unchanged.
  fs::create_symlink(victim, c / ".settings.json.LINKED");
  fs::create_directories(c / ".settings.json.FOLDER");

  EXPECT_EQ(p.start(), 0);
  // symlink_status is used so that a link left in place would still count as present.
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink(c / ".settings.json.LINKED"));
  EXPECT_EQ(read_file(victim), "mine");
  EXPECT_TRUE(fs::is_directory(c / ".settings.json.FOLDER"));
}

TEST(Start, AnInterruptedDownloadBesideTheExecutableIsRemovedAndNothingElse) {
  namespace fs = std::filesystem;
  Program p;
  const fs::path bin = p.tmp.path() / "bin";
  p.hp.updater.target = bin / "tumblewisp";
  write_file(p.hp.updater.target, "program");
  // The same suffix rule applies beside the updater's target: ".tumblewisp." plus six alphanumeric
  // characters.
  const std::vector<fs::path> leftovers = {bin / ".tumblewisp.Ab3xY9", bin / ".tumblewisp.000000"};
  const std::vector<fs::path> kept = {
      bin / ".tumblewisp.abc12",  bin / ".tumblewisp.abc-de", bin / ".tumblewisp.abcdefg", bin / "tumblewisp.abcdef",
      bin / ".other.abcdef",      bin / ".tumblewisp.OTHERS",  // another user's
      p.hp.updater.target};
  for (const auto& f : leftovers) write_file(f, std::string(4096, 'x'));
  for (const auto& f : kept) write_file(f, "x");
  ASSERT_EQ(::chown((bin / ".tumblewisp.OTHERS").c_str(), 4242, 4242), 0);
  const fs::path victim = p.tmp.path() / "victim.txt";
  write_file(victim, "mine");
  fs::create_symlink(victim, bin / ".tumblewisp.LINKED");
  fs::create_directories(bin / ".tumblewisp.FOLDER");

  EXPECT_EQ(p.start(), 0);
  for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink(bin / ".tumblewisp.LINKED"));
  EXPECT_EQ(read_file(victim), "mine");
  EXPECT_TRUE(fs::is_directory(bin / ".tumblewisp.FOLDER"));
}

TEST(Start, FailuresEndTheStartWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(Program&)> script;
    std::string error;  // empty: only check the prefix of the box text
  };
  // Each case breaks one step of the start. An empty error means the failure text is built from
  // the file and its reader, so only the frame of the box is checked.
  const std::vector<Case> cases = {
      {"settings window", [](Program& t) { t.hp.windows.fail_create("settings", "webview init failed"); },
       "webview init failed"},
      {"no configuration directory", [](Program& t) { t.hp.folders.config.reset(); }, "无法取得应用设置目录"},
      {"tray", [](Program& t) { t.hp.tray.fail_create = "no tray host"; }, "no tray host"},
      {"settings unparsable", [](Program& t) { write_file(t.config_dir() / "settings.json", "{\"lerp\":true}"); }, ""},
      {"settings unreadable", [](Program& t) { std::filesystem::create_directories(t.config_dir() / "settings.json"); },
       ""},
      {"skins folder", [](Program& t) { write_file(t.config_dir() / "skins", "x"); }, ""},
      {"device identity", [](Program& t) { std::filesystem::create_directories(t.config_dir() / "skin-device.json"); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program t;
    c.script(t);
    // Every failure gives exit code 1, exactly one box with the same title, and a fatal line in
    // the log.
    EXPECT_EQ(t.start(), 1);
    ASSERT_EQ(t.hp.dialogs.error_boxes.size(), 1u);
    auto& [title, text] = t.hp.dialogs.error_boxes[0];
    EXPECT_EQ(title, "Tumblewisp 启动失败");
    if (!c.error.empty()) {
      EXPECT_EQ(text, "启动失败:" + c.error + "\n\n" + t.log_hint());
      EXPECT_TRUE(t.log_text().ends_with("] [fatal] 启动/运行失败: " + c.error + "\n")) << t.log_text();
    } else {
      EXPECT_TRUE(text.starts_with("启动失败:")) << text;
      EXPECT_TRUE(text.ends_with("\n\n" + t.log_hint())) << text;
      EXPECT_NE(t.log_text().find("] [fatal] 启动/运行失败: "), std::string::npos);
    }
    if (std::string(c.name) == "settings unparsable") {
      // "lerp" holding true is a type error, so the settings file is reported as unreadable.
      EXPECT_NE(text.find("设置文件无法读取："), std::string::npos);
    }
  }
}

TEST(Start, MissingPrimaryOverlayHasItsOwnLineAndBox) {
  Program p;
  p.hp.windows.fail_create("overlay", "no compositing manager", 100);
  EXPECT_EQ(p.start(), 1);
  // The overlay failure writes its own fatal line instead of the general one used by other
  // failures.
  EXPECT_TRUE(p.log_text().ends_with("] [fatal] overlay 窗口创建失败(常见:WebKitGTK 缺失/损坏)\n")) << p.log_text();
  ASSERT_EQ(p.hp.dialogs.error_boxes.size(), 1u);
  EXPECT_EQ(p.hp.dialogs.error_boxes[0].first, "Tumblewisp 启动失败");
  // This box ends with the log's path instead of the hint the other failures use.
  EXPECT_EQ(p.hp.dialogs.error_boxes[0].second,
            "启动失败:覆盖层窗口创建失败。\n常见原因:WebKitGTK 缺失或损坏,重装 WebKitGTK 后重试。\n\n"
            "日志:" + (p.local_dir() / "tumblewisp.log").string());
  // The tray is not made, since the overlay failure ends the start first.
  EXPECT_FALSE(p.hp.tray.created);
}

// Without a display no window can be made: the box (on stderr then) says so instead of blaming
// the web engine.
TEST(Start, WithoutADisplayTheBoxSaysThereIsNone) {
  struct Case {
    std::optional<std::string> display;
    std::string log_line;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "[fatal] 没有 X 显示：未设置 DISPLAY", "启动失败:没有 X 显示(未设置 DISPLAY)。"},
      {":7", "[fatal] 无法连接 X 显示 :7", "启动失败:无法连接 X 显示 :7。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.value_or("unset"));
    Program p;
    // With no display, an unset DISPLAY and a set but unreachable one each give their own log line
    // and first box line.
    p.hp.windows.display = false;
    if (c.display) p.hp.env.vars["DISPLAY"] = *c.display;
    EXPECT_EQ(p.start(), 1);
    EXPECT_TRUE(p.log_text().ends_with("] " + c.log_line + "\n")) << p.log_text();
    ASSERT_EQ(p.hp.dialogs.error_boxes.size(), 1u);
    EXPECT_EQ(p.hp.dialogs.error_boxes[0].second, c.first_line + "\nTumblewisp 需要在 X11 桌面会话中运行。\n\n日志:" +
                                                      (p.local_dir() / "tumblewisp.log").string());
    // No overlay window exists at all when there is no display.
    EXPECT_FALSE(p.hp.windows.exists("overlay"));
  }
}

TEST(Start, WithoutALocalFolderTheBoxNamesTheLogInTheTemporaryFolder) {
  Program p;
  p.hp.folders.local.reset();
  p.hp.tray.fail_create = "no tray host";
  EXPECT_EQ(p.start(), 1);
  ASSERT_EQ(p.hp.dialogs.error_boxes.size(), 1u);
  // The box names the log in the per-uid folder under temp, the same fallback append_log uses.
  auto log = p.hp.folders.temp_dir / ("tumblewisp-" + std::to_string(::geteuid())) / "tumblewisp.log";
  EXPECT_TRUE(p.hp.dialogs.error_boxes[0].second.ends_with("日志文件:" + log.string() + "\n把日志发给客服可帮助定位问题。"))
      << p.hp.dialogs.error_boxes[0].second;
  EXPECT_NE(read_file(log).find("[fatal] 启动/运行失败: no tray host"), std::string::npos);
}

// The box nests the main loop, so everything the user does while it shows is dispatched: none
// of it may act, and above all nothing may be written over the file that failed to load.
TEST(Start, NothingActsOrIsWrittenWhileTheStartFailureBoxShows) {
  Program p;
  auto& hp = p.hp;
  // The trailing "typo":} makes the file invalid JSON, so the start fails on it. It must still be
  // byte for byte the same at the end.
  const std::string users_file = R"({"lerp":0.3,"pack":"zen","precision":true,"typo":})";
  write_file(p.config_dir() / "settings.json", users_file);
  // The number of sends when the box opens; nothing may be sent afterwards.
  std::size_t sent_before_box = 0;
  hp.dialogs.while_error_box = [&] {
    sent_before_box = hp.pages.sent().size();
    // press reports true, so the keys remain registered. The checks after the start show their
    // actions had no effect.
    hp.loop.post([&] { EXPECT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyR")); });
    hp.loop.post([&] { EXPECT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyF")); });
    hp.loop.post([&] { EXPECT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyC")); });
    for (const char* item : {"force_restore", "hide_real", "precision", "pack:gun", "settings", "website"})
      hp.loop.post([&hp, item] { hp.tray.click(item); });
    hp.loop.post([&] { hp.single_instance.second_start({"/bin/tumblewisp"}, "/"); });
    hp.loop.post([&] {
      auto save = hp.pages.invoke("settings", "shortcut_save",
                                  R"({"bindings":{"cycle":"Ctrl+Alt+KeyQ","toggle_enabled":"Ctrl+Alt+KeyX",
                                      "precision":"Ctrl+Alt+KeyF","hide_real":"Ctrl+Alt+KeyH",
                                      "spotlight":"Ctrl+Alt+KeyS","sel_hi":"Ctrl+Alt+KeyD"}})");
      // A shortcut save must not be answered as successful while the box shows.
      EXPECT_FALSE(save->answered && save->ok);
    });
    hp.loop.post([&] { hp.windows.fire(platform::WindowEventKind::focus_lost, "settings"); });
  };
  EXPECT_EQ(p.start(), 1);

  EXPECT_EQ(read_file(p.config_dir() / "settings.json"), users_file);
  EXPECT_FALSE(std::filesystem::exists(p.config_dir() / "shortcuts.json"));
  EXPECT_EQ(hp.dialogs.error_boxes.size(), 1u);
  // The tray's settings item did not show the window.
  EXPECT_FALSE(hp.windows.get("settings")->visible);
  // The tray's website item opened nothing.
  EXPECT_TRUE(hp.urls.opened.empty());
  // The hide_real item never hid the cursor.
  EXPECT_EQ(hp.cursor.hides.load(), 0);
  EXPECT_EQ(hp.pages.sent().size(), sent_before_box) << hp.pages.sent().back().event;

  // The worker threads started before the failure stop at their next wake-up.
  std::vector<std::function<void()>> bodies;
  // The headless platform records thread bodies without running them, so they are run here on real
  // threads to see whether they return.
  for (auto& [body, stack] : hp.process.threads_started) bodies.push_back(body);
  ASSERT_FALSE(bodies.empty());
  auto ended = std::make_shared<std::atomic<std::size_t>>(0);
  // Each body runs on its own detached thread and counts itself once it returns.
  for (auto& body : bodies) std::thread([body, ended] { body(), ++*ended; }).detach();
  twtest::wait_until([&] { return ended->load() >= bodies.size(); }, 5, 10);
  // Every body returned, so no worker kept running after the failed start.
  EXPECT_EQ(ended->load(), bodies.size()) << "a worker thread went on after the failed start";
  // The workers did not rewrite the settings file either.
  EXPECT_EQ(read_file(p.config_dir() / "settings.json"), users_file);
}

// What a start run in a child process (run_in_child) left behind: its exit code, the texts of
// its error boxes and the shortcuts of its last snapshot (null when none was sent); nothing
// when it hung or swelled.
std::optional<nlohmann::json> start_in_child(Program& p) {
  auto text = run_in_child([&p] {
    nlohmann::json result;
    result["code"] = p.start();
    result["boxes"] = nlohmann::json::array();
    for (const auto& [title, box] : p.hp.dialogs.error_boxes) result["boxes"].push_back(box);
    // Null when no state was sent, which is how a failed start shows here.
    result["shortcuts"] = p.hp.pages.sent("qlo:state").empty() ? nlohmann::json() : p.last_state()["shortcuts"];
    return result.dump();
  });
  // run_in_child gives nothing when the child hung or grew too large.
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text);
}

// Every file kept between starts is read as a regular file only, without blocking and up to a
// bound: a FIFO, a link to an endless device or an oversized file in its place neither holds up
// nor swells the start. Each is then handled as that file is when it cannot be read, and stays
// as it was.
TEST(Start, FilesKeptBetweenStartsThatAreNoPlainFileNeitherHangNorSwellTheStart) {
  namespace fs = std::filesystem;
  struct File {
    const char* name;
    std::function<fs::path(Program&)> where;
    std::size_t bound;
    std::string kind;   // of the box's text; empty: the start goes on
    std::string limit;  // as the box gives the bound
  };
  // A bound of 0 marks the log, which is written and never read. An empty kind means a bad file
  // lets the start go on.
  const std::vector<File> files = {
      {"settings", [](Program& p) { return p.config_dir() / "settings.json"; }, core::kMaxSettingsFileBytes, "设置文件",
       "1 MiB"},
      {"shortcuts", [](Program& p) { return p.config_dir() / "shortcuts.json"; }, shortcuts::kMaxShortcutsFileBytes, "",
       ""},
      {"device identity", [](Program& p) { return p.config_dir() / "skin-device.json"; }, skins::kMaxDeviceFileBytes,
       "设备标识文件", "64 KiB"},
      {"stored skin", [](Program& p) { return p.config_dir() / "skins" / "a.json"; }, skins::kMaxSkinFileBytes,
       "皮肤文件", "8 MiB"},
      // Written, never read; its FIFO held the first log line and with it the start.
      {"log", [](Program& p) { return p.local_dir() / "tumblewisp.log"; }, 0, "", ""},
  };
  struct Form {
    const char* name;
    std::function<void(const fs::path&, std::size_t bound)> make;
    std::function<bool(const fs::path&, std::size_t bound)> unchanged;
    std::function<std::string(const File&)> fault;  // after the file's path
  };
  // Both the FIFO and the link to /dev/zero get this same text after the path.
  const auto not_plain = [](const File&) { return std::string(" 不是普通文件：No such device or address (os error 6)"); };
  const std::vector<Form> forms = {
      {"FIFO", [](const fs::path& f, std::size_t) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       [](const fs::path& f, std::size_t) { return fs::is_fifo(f); }, not_plain},
      {"link to /dev/zero", [](const fs::path& f, std::size_t) { fs::create_symlink("/dev/zero", f); },
       [](const fs::path& f, std::size_t) { return fs::is_symlink(f) && fs::read_symlink(f) == "/dev/zero"; },
       not_plain},
      {"one byte over the bound", [](const fs::path& f, std::size_t bound) { write_file(f, std::string(bound + 1, ' ')); },
       [](const fs::path& f, std::size_t bound) { return fs::is_regular_file(f) && fs::file_size(f) == bound + 1; },
       [](const File& file) { return " 超过 " + file.limit + " 的上限：File too large (os error 27)"; }},
  };
  for (const auto& file : files) {
    for (const auto& form : forms) {
      // The log is opened without following links and started afresh past its own bound.
      if (file.bound == 0 && std::string(form.name) != "FIFO") continue;
      SCOPED_TRACE(std::string(file.name) + ", " + form.name);
      Program p;
      const fs::path path = file.where(p);
      fs::create_directories(path.parent_path());
      form.make(path, file.bound);
      // A child process keeps a start that blocks or grows without end from taking the test run
      // with it.
      const auto r = start_in_child(p);
      if (!r) {
        ADD_FAILURE() << "the start hung or swelled";
        continue;
      }
      if (file.kind.empty()) {
        EXPECT_EQ((*r)["code"], 0);
        EXPECT_EQ((*r)["boxes"], nlohmann::json::array());
        // Taken as unreadable: the defaults, with no word of a damaged file.
        const auto& shortcuts = (*r)["shortcuts"];
        // The shortcuts file is dropped silently: bindings fall back to the defaults and no config
        // error is reported.
        EXPECT_EQ(shortcuts["bindings"], shortcuts["defaults"]);
        EXPECT_FALSE(shortcuts["errors"].contains("config")) << shortcuts;
      } else {
        EXPECT_EQ((*r)["code"], 1);
        // The box reads the prefix, the kind, the file's path, the fault and then the log hint.
        EXPECT_EQ((*r)["boxes"], nlohmann::json::array({"启动失败:" + file.kind + " " + path.string() + form.fault(file) +
                                                  "\n\n" + p.log_hint()}));
      }
      // The start neither replaced nor repaired the file in any form.
      EXPECT_TRUE(form.unchanged(path, file.bound));
    }
  }
}

// A stored file that stops the start is named in the box, with what is wrong with it in the
// user's words ahead of the text that says it in the reader's.
TEST(Start, AStoredFileThatStopsTheStartIsNamed) {
  namespace fs = std::filesystem;
  const std::string uuid = "0b8e6a2c-3f41-4d8a-9c1e-5a7b2d9f0e11";
  const std::string version = R"({"id":")" + uuid + R"(","revision":1,"digest":"d"})";
  const skins::Entry unchecked{{uuid, 1, "d", 0}, nlohmann::json::object()};
  // The expected refusal comes from validate_skin on an entry with the same version and an empty
  // bundle, so it follows whatever the checks say.
  const std::string refusal = skins::validate_skin(unchecked).error();
  struct Case {
    const char* name;
    const char* file;  // in the configuration folder
    std::function<void(const fs::path&)> make;
    std::string fault;  // after the file's path
  };
  auto text = [](std::string content) { return [content](const fs::path& f) { write_file(f, content); }; };
  // The fault names the problem in the user's words, followed by the reader's own text with its
  // line and column.
  const std::vector<Case> cases = {
      {"no version", "skins/a.json", text(R"({"bundle":{}})"),
       " 缺少字段 version：missing field `version` at line 1 column 13"},
      {"no id in the version", "skins/a.json", text(R"({"version":{"revision":1,"digest":"d"},"bundle":{}})"),
       " 缺少字段 id：missing field `id` at line 1 column 38"},
      {"version twice", "skins/a.json", text(R"({"version":)" + version + R"(,"version":1})"),
       " 字段 version 重复：duplicate field `version` at line 1 column 92"},
      {"not JSON", "skins/a.json", text("x"), " 内容格式错误：expected value at line 1 column 1"},
      {"not UTF-8", "skins/a.json", text("\"\xff\""), " 不是 UTF-8 文本：file content is not valid UTF-8"},
      {"refused by the checks", "skins/a.json", text(R"({"version":)" + version + R"(,"bundle":{}})"),
       " 未通过检查：" + refusal},
      {"folder", "skins/a.json", [](const fs::path& f) { fs::create_directories(f); },
       " 是文件夹：Is a directory (os error 21)"},
      {"FIFO", "skins/a.json", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       " 不是普通文件：No such device or address (os error 6)"},
      {"too large", "skins/a.json", text(std::string(skins::kMaxSkinFileBytes + 1, ' ')),
       " 超过 8 MiB 的上限：File too large (os error 27)"},
      {"device identity not one string", "skin-device.json", text("{}"),
       " 内容格式错误：invalid type: map, expected a string at line 1 column 0"},
      {"device identity a folder", "skin-device.json", [](const fs::path& f) { fs::create_directories(f); },
       " 是文件夹：Is a directory (os error 21)"},
      {"settings not UTF-8", "settings.json", text("{\"pack\":\"\xff\"}"),
       " 不是 UTF-8 文本：file content is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    const fs::path path = p.config_dir() / c.file;
    fs::create_directories(path.parent_path());
    c.make(path);
    EXPECT_EQ(p.start(), 1);
    // The kind in the box follows from the file's place: skins, settings, or otherwise the device
    // identity.
    const std::string kind = std::string(c.file).starts_with("skins/") ? "皮肤文件"
                             : std::string(c.file) == "settings.json"  ? "设置文件"
                                                                       : "设备标识文件";
    const std::string error = kind + " " + path.string() + c.fault;
    ASSERT_EQ(p.hp.dialogs.error_boxes.size(), 1u);
    EXPECT_EQ(p.hp.dialogs.error_boxes[0].second, "启动失败:" + error + "\n\n" + p.log_hint());
    EXPECT_TRUE(p.log_text().ends_with("] [fatal] 启动/运行失败: " + error + "\n")) << p.log_text();
  }
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST(Start, InvalidShortcutsFileAndTakenEmergencyKeyReachTheFirstSnapshot) {
  Program p;
  // "cycle" holding a number makes the stored shortcuts invalid. Refusing Ctrl+Alt+KeyR makes the
  // emergency key fail to register.
  write_file(p.config_dir() / "shortcuts.json", R"({"cycle":1})");
  p.hp.shortcuts.refuse = {"Ctrl+Alt+KeyR"};
  EXPECT_EQ(p.start(), 0);
  auto shortcuts = p.last_state()["shortcuts"];
  EXPECT_EQ(shortcuts["errors"]["config"], "保存的快捷键配置无效，已使用默认配置");
  // The message names the key as Ctrl+Alt+R, not in the Ctrl+Alt+KeyR form used to register it.
  EXPECT_EQ(shortcuts["errors"]["emergency"], "应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标");
  EXPECT_EQ(shortcuts["bindings"], shortcuts["defaults"]);
  // The tray's first item shows the default toggle key, since the stored bindings were dropped.
  EXPECT_EQ(p.hp.tray.menu.items[0].label, "暂停特效    Ctrl+Alt+X");
}

TEST(Start, AfterStartShortcutsWindowEventsAndOverlaysAreWired) {
  Program p;
  EXPECT_EQ(p.start(), 0);
  auto& hp = p.hp;

  // A registered shortcut runs its action.
  ASSERT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyX"));
  EXPECT_EQ(p.last_state()["enabled"], false);

  // Focus loss ends a shortcut recording: the bindings are registered again.
  auto before = hp.shortcuts.registered_keys();
  auto answer = hp.pages.invoke("settings", "shortcut_record", R"({"recording":true})");
  ASSERT_TRUE(answer->answered && answer->ok) << answer->value;
  // Starting a recording unregisters at least some of the bindings.
  EXPECT_LT(hp.shortcuts.registered_keys().size(), before.size());
  hp.windows.fire(platform::WindowEventKind::focus_lost, "settings");
  EXPECT_EQ(hp.shortcuts.registered_keys(), before);

  // Closing only hides.
  EXPECT_TRUE(hp.windows.fire(platform::WindowEventKind::close_requested, "settings"));
  EXPECT_TRUE(hp.windows.exists("settings"));

  // An overlay page that announces itself gets the state.
  hp.pages.listen("overlay", "qlo:enabled", "overlay");
  hp.pages.emit("overlay", "qlo:overlay_ready", "\"overlay\"");
  // The ready reply is posted to the loop, so it must be drained before the overlay's events are
  // checked.
  hp.loop.drain();
  EXPECT_FALSE(hp.pages.sent_to("overlay", "qlo:enabled").empty());

  // The tray's quit ends the run with 0 and the cursor back.
  try {
    // Quit ends the process through ProcessExit, so returning from the click is a failure.
    hp.tray.click("quit");
    FAIL() << "quit returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_FALSE(hp.cursor.hidden);
}

// Of the tray menu, which stays while the box shows, 退出 still works: it ends the run as the
// box would.
TEST(Start, TheTrayQuitsWhileTheStartFailureBoxShows) {
  Program p;
  // "lerp" holding true fails the start, which opens the box with its nested loop.
  write_file(p.config_dir() / "settings.json", "{\"lerp\":true}");
  bool after_quit = false;
  p.hp.dialogs.while_error_box = [&] {
    p.hp.loop.post([&] { p.hp.tray.click("quit"); });
    p.hp.loop.post([&] { after_quit = true; });
  };
  EXPECT_EQ(p.start(), 1);
  EXPECT_TRUE(p.hp.tray.created);
  // The task posted after quit never ran, so quit ended the run at once; the code is 1, as when
  // the box closes.
  EXPECT_FALSE(after_quit) << "the run went on after 退出";
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// At login the compositing manager often starts after the program.
TEST(Start, WithoutCompositingTheOverlaysWaitHiddenAndComeWithIt) {
  Program p;
  auto& hp = p.hp;
  hp.process.args_list = {"--autostart"};
  hp.windows.set_composited(false);
  EXPECT_EQ(p.start(), 0);
  // Missing compositing at login is not a failure: no box, and the tray is made.
  EXPECT_TRUE(hp.dialogs.error_boxes.empty());
  EXPECT_TRUE(hp.tray.created);
  ASSERT_TRUE(hp.windows.exists("overlay"));
  EXPECT_FALSE(hp.windows.is_visible("overlay"));

  hp.windows.set_composited(true);
  // The overlays show as soon as compositing arrives, without any further loop work.
  EXPECT_TRUE(hp.windows.is_visible("overlay"));
}

// Nothing is drawn without compositing: the log says so once at start and each time it comes or
// goes, and nothing while it stays (the cursor's own comings and goings included).
TEST(Start, TheLogSaysWhenCompositingIsMissingComesAndGoes) {
  const std::string missing = "[warn] 没有合成管理器：装饰光标不绘制（覆盖层保持隐藏），启动 picom 或 xcompmgr 后自动出现";
  const std::string came = "[info] 合成管理器已启动：装饰光标开始绘制";
  const std::string went = "[warn] 合成管理器已停止：装饰光标不再绘制，真实光标恢复显示";
  // Keeps only records about the compositing manager and drops the stamp: at + 2 skips "] " and
  // leaves "[warn] ..." or "[info] ...".
  auto lines = [](const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
      if (auto at = line.find("] ["); at != std::string::npos && line.find("合成管理器") != std::string::npos)
        out.push_back(line.substr(at + 2));
    return out;
  };
  for (bool at_start : {false, true}) {
    SCOPED_TRACE(at_start ? "composited at start" : "none at start");
    Program p;
    auto& hp = p.hp;
    hp.windows.set_composited(at_start);
    ASSERT_EQ(p.start(), 0);
    // overlays_shown_changed stands for the cursor's own comings and goings and must log nothing.
    hp.windows.fire(platform::WindowEventKind::overlays_shown_changed, "");
    hp.windows.set_composited(!at_start);
    hp.windows.set_composited(at_start);
    hp.windows.fire(platform::WindowEventKind::overlays_shown_changed, "");
    // Composited at start: only the loss and the return are logged. Without it: the missing line
    // at start, then its arrival and loss.
    const std::vector<std::string> want =
        at_start ? std::vector<std::string>{went, came} : std::vector<std::string>{missing, came, went};
    EXPECT_EQ(lines(p.log_text()), want) << p.log_text();
  }
}

// With the real cursor hidden, the overlays are the only pointer on screen: whenever they are
// hidden for lack of compositing the real cursor is shown, and the flag file says so.
TEST(Start, RealCursorIsShownWhileTheOverlaysCannotBe) {
  // All settings with hide_real on, so the start begins with the real cursor meant to be hidden.
  const std::string hidden_stored =
      R"({"lerp":0.55,"scale":1.0,"pack":"brand","enabled":true,"hide_real":true,"spotlight":false,"present_auto":false,"sel_hi":false,"precision":false})";
  struct Case {
    const char* name;
    bool composited_at_start;
    bool stored_hidden;
  };
  for (const Case& c : {Case{"compositor goes and comes", true, true}, Case{"compositor comes late", false, true},
                        Case{"switched on while none runs", false, false}}) {
    SCOPED_TRACE(c.name);
    Program p;
    auto& hp = p.hp;
    hp.process.args_list = {"--autostart"};
    auto flag = p.local_dir() / "cursor_hidden.flag";
    if (c.stored_hidden) write_file(p.config_dir() / "settings.json", hidden_stored);
    hp.windows.set_composited(c.composited_at_start);
    ASSERT_EQ(p.start(), 0);
    if (!c.stored_hidden) {
      // The third case switches hiding on while no compositing runs, so the cursor must stay
      // visible from the start.
      ASSERT_TRUE(hp.shortcuts.press("Ctrl+Alt+KeyH"));
      EXPECT_EQ(p.last_state()["hide_real"], true);
    }
    if (c.composited_at_start) {
      EXPECT_TRUE(hp.cursor.hidden);
      EXPECT_TRUE(std::filesystem::exists(flag));
      hp.windows.set_composited(false);
    }
    // Whenever compositing is missing the real cursor is shown and the flag removed, whatever the
    // stored choice.
    EXPECT_FALSE(hp.cursor.hidden);
    EXPECT_FALSE(std::filesystem::exists(flag));
    EXPECT_EQ(p.last_state()["hide_real"], true) << "the choice is kept";
    // The file exists in every case; in the third it was written by the shortcut.
    auto settings = nlohmann::json::parse(read_file(p.config_dir() / "settings.json"));
    EXPECT_EQ(settings["hide_real"], true);

    hp.windows.set_composited(true);
    // Compositing coming back hides the real cursor again and writes the flag once more.
    EXPECT_TRUE(hp.cursor.hidden);
    EXPECT_TRUE(std::filesystem::exists(flag));
    hp.tray.click("force_restore");  // the cursor state is the process's: leave it restored
    EXPECT_FALSE(hp.cursor.hidden);
  }
}

}  // namespace
}  // namespace tw::test
