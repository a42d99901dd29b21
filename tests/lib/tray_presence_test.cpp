#include "core_fixture.hpp"

#include "lib/snapshot.hpp"
#include "lib/tray.hpp"

namespace tw::test {
namespace {

class TrayPresence : public CoreFixture {
 protected:
  std::size_t logged_lines() {
    const std::string text = log_text();
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find("没有找到通知区域", p)) != std::string::npos; ++p) ++n;
    return n;
  }
};

// The tray service says whether a notification area shows the icon; without one the log says so
// once and the snapshot tells the settings page, until one comes.
TEST_F(TrayPresence, MissingAreaIsLoggedOnceAndShownUntilOneComes) {
  ASSERT_TRUE(core::create_tray_icon(core()));
  hp.tray.report_presence(true);
  EXPECT_FALSE(last_state().contains("tray_missing"));
  EXPECT_EQ(logged_lines(), 0u);

  hp.tray.report_presence(false);
  ASSERT_EQ(last_state().value("tray_missing", false), true);
  EXPECT_EQ(logged_lines(), 1u);
  EXPECT_NE(log_text().find("[warn] 没有找到通知区域（系统托盘），托盘图标无法显示：关闭设置窗口后，再次启动 Tumblewisp 可回到设置窗口；"
                            "设置窗口底部的“退出应用”可退出"),
            std::string::npos)
      << log_text();

  const std::size_t sent = hp.pages.sent("qlo:state").size();
  hp.tray.report_presence(true);
  EXPECT_FALSE(last_state().contains("tray_missing"));
  hp.tray.report_presence(true);
  EXPECT_EQ(hp.pages.sent("qlo:state").size(), sent + 1) << "an unchanged presence sends nothing";
  // Gone again: shown again, but not logged again.
  hp.tray.report_presence(false);
  EXPECT_EQ(last_state().value("tray_missing", false), true);
  EXPECT_EQ(logged_lines(), 1u);
  // A snapshot asked for later says it too.
  EXPECT_EQ(core::build_state_snapshot(core()).value("tray_missing", false), true);
}

}  // namespace
}  // namespace tw::test
