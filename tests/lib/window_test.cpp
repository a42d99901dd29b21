/*
 * Checks the settings window and the process-wide failure handling through the headless platform
 * `hp`. The fixture creates the settings window from the config and routes its window events,
 * second-instance starts and deep links into the core handlers before any test runs. The tests
 * cover several behaviours: closing hides the window, errors bring it forward, and a second start
 * reads its arguments. The panic hook gives back hidden cursors and logs, fatal errors end the
 * process, the terminate hook chains to the previous handler, and the config thread gets its
 * requested stack size.
 */
#include "core_fixture.hpp"

#include "lib/deep_links.hpp"
#include "lib/listeners.hpp"
#include "lib/run.hpp"
#include "lib/window.hpp"
#include "win_native/cursor.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace tw::test {
namespace {

using platform::WindowEventKind;

class SettingsWindow : public CoreFixture {
 protected:
  // The handlers are bound after the window is created, so events fired by the tests always reach
  // the core. The skin installed here has the id that the deep link in SecondStart names.
  void SetUp() override {
    ASSERT_TRUE(hp.windows.create(core().config().settings_window));
    hp.windows.set_event_handler([this](platform::WindowEvent& e) { core::on_settings_window_event(core(), e); });
    hp.single_instance.acquire("id", [this](std::vector<std::string> args, std::string cwd) {
      core::on_second_instance(core(), args, cwd);
    });
    hp.deep_links.set_scheme("tumblewisp");
    hp.deep_links.set_handler([this](const std::string& p) { core::on_deep_link_urls(core(), p); });
    install_skin("skin-0f8fad5b-d9cb-469f-a165-70867728950e", "Ghost");
  }
};

TEST_F(SettingsWindow, CloseHidesAndShowBringsItBack) {
  core::show_settings_window(core());
  EXPECT_TRUE(hp.windows.get("settings")->visible && hp.windows.get("settings")->focused);
  // The settings window is kept: fire reports the close as handled, and the window stays but is
  // hidden.
  EXPECT_TRUE(hp.windows.fire(WindowEventKind::close_requested, "settings"));
  ASSERT_TRUE(hp.windows.exists("settings"));
  EXPECT_FALSE(hp.windows.get("settings")->visible);
  // A focus loss while the window is hidden must not stop the next show from making it visible.
  hp.windows.fire(WindowEventKind::focus_lost, "settings");
  core::show_settings_window(core());
  EXPECT_TRUE(hp.windows.get("settings")->visible);

  ASSERT_TRUE(hp.windows.create({"overlay"}));
  // The close handler keeps only the settings window, so a close of any other label is not
  // handled.
  EXPECT_FALSE(hp.windows.fire(WindowEventKind::close_requested, "overlay"));  // not ours to keep
}

TEST_F(SettingsWindow, OperationErrorBringsTheWindowForward) {
  core::emit_operation_error(core(), "无法写入设置：x");
  // The payload is the JSON encoding of the message, hence the surrounding quotes.
  EXPECT_EQ(payloads("qlo:operation_error"), std::vector<std::string>{"\"无法写入设置：x\""});
  EXPECT_TRUE(hp.windows.get("settings")->visible && hp.windows.get("settings")->focused);
}

TEST_F(SettingsWindow, SecondStart) {
  struct Case {
    std::vector<std::string> args;
    bool link;
  };
  // Only a start whose arguments are exactly the program and one link counts as a link; one extra
  // argument makes the whole start an ordinary one.
  const std::vector<Case> cases = {
      {{"/usr/bin/tumblewisp"}, false},
      {{"/usr/bin/tumblewisp", "tumblewisp://skin/0f8fad5b-d9cb-469f-a165-70867728950e"}, true},
      {{"/usr/bin/tumblewisp", "tumblewisp://skin/0f8fad5b-d9cb-469f-a165-70867728950e", "x"}, false},
  };
  for (const auto& c : cases) {
    // Each case starts without a settings file and with the window hidden, so the two checks below
    // show what this start did.
    std::filesystem::remove(settings_file());
    (void)hp.windows.hide("settings");
    hp.single_instance.second_start(c.args, "/home");
    EXPECT_TRUE(hp.windows.get("settings")->visible);
    // A settings file is written only when the start carried the skin link, and every start shows
    // the window.
    EXPECT_EQ(std::filesystem::exists(settings_file()), c.link) << c.args.size();
  }
}

TEST(PanicHook, Description) {
  // The format is file:line:column, and a message is added after a colon and a newline only when
  // one is given.
  EXPECT_EQ(core::panic_description({"src/a.cpp", 12, 5, std::nullopt}), "panicked at src/a.cpp:12:5");
  EXPECT_EQ(core::panic_description({"src/a.cpp", 12, 5, "boom"}), "panicked at src/a.cpp:12:5:\nboom");
}

TEST_F(SettingsWindow, PanicGivesTheMouseBackAndLogs) {
  // Hiding the system cursors writes a flag file, and the panic hook must undo both.
  ASSERT_TRUE(win_native::hide_system_cursors(core()));
  ASSERT_TRUE(std::filesystem::exists(win_native::cursor_flag_path()));
  core::panic_hook({"src/lib/x.cpp", 3, 9, "index out of range"});
  EXPECT_FALSE(hp.cursor.hidden);
  EXPECT_FALSE(win_native::cursors_blanked());
  EXPECT_FALSE(std::filesystem::exists(win_native::cursor_flag_path()));
  EXPECT_TRUE(log_text().ends_with("] [panic] panicked at src/lib/x.cpp:3:9:\nindex out of range\n")) << log_text();

  int restores = hp.cursor.restores;
  // Nothing is blanked any more, so this panic only logs; the restore count must not grow.
  core::panic_hook({"f", 1, 1, std::nullopt});  // not blanked: only the record
  EXPECT_EQ(hp.cursor.restores, restores);
  EXPECT_TRUE(log_text().ends_with("[panic] panicked at f:1:1\n"));
}

TEST(PanicHookDeath, FatalErrorLogsAndEnds) {
  // Death tests run the call in a child process, and the regex matches what it writes to stderr
  // before ending.
  EXPECT_DEATH(core::fatal_error("无法取得应用设置目录"), "panicked at .*:\n无法取得应用设置目录");
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

// The threadsafe style re-runs the test binary, so the hook is installed into a process that has
// not seen it yet.
TEST(PanicHookDeath, TerminateRunsTheHookThenThePreviousHandler) {
  // A fresh process: the hook is installed once per run, and an earlier test may have done it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::set_terminate([] {
          std::fputs("previous handler ran\n", stderr);
          std::abort();
        });
        core::install_panic_hook();
        std::terminate();
      },
      "panicked at <unknown>:0:0(.|\n)*previous handler ran");
}

TEST(ConfigThread, RunsWithTheRequestedStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(core::run_on_thread_with_stack(core::kConfigThreadStack, [&] {
    // pthread_getattr_np is a GNU extension that reports the running thread's actual attributes,
    // including its stack size.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  // The stack may be rounded up by the system, so only a lower bound is checked.
  EXPECT_GE(stack, core::kConfigThreadStack);
}

}  // namespace
}  // namespace tw::test
