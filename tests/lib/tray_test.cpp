/*
 * Tests how build_tray_menu lays out the tray menu, sets its check marks and labels from AppState,
 * and adds registered shortcut text. It also checks how skin names are made printable and how
 * shortcut text is shortened. Other tests cover icon creation and menu clicks, what a refresh does
 * when set_menu fails or the menu is unchanged, and where installed skins are placed after the
 * built-in packs. The TrayMenu fixture writes ShortcutRuntime::registered under its mutex and
 * looks up menu items by id.
 */
#include "core_fixture.hpp"

#include "base/png_check.hpp"
#include "lib/apply.hpp"
#include "lib/snapshot.hpp"
#include "lib/tray.hpp"
#include "shortcuts/runtime.hpp"

namespace tw::test {
namespace {

using platform::MenuItem;
using platform::MenuItemKind;

class TrayMenu : public CoreFixture {
 protected:
  // Replaces the whole registered map while holding rt.mu, the same mutex the runtime uses.
  void set_registered(std::map<std::string, std::string> registered) {
    auto& rt = core().state<shortcuts::ShortcutRuntime>();
    std::lock_guard lock(rt.mu);
    rt.registered = std::move(registered);
  }
  // Returns the first item with this id. Throwing makes a missing item fail the test instead of
  // reading past the list.
  const MenuItem& item(const platform::MenuModel& m, const std::string& id) {
    for (auto& i : m.items)
      if (i.id == id) return i;
    throw std::runtime_error("no item " + id);
  }
};

// A fresh start shows toggle_enabled as a plain item and the six built-in packs as check items.
// Separators split the groups, and force_restore carries the fixed accelerator Ctrl+Alt+R.
TEST_F(TrayMenu, FirstMenuOfAFreshStart) {
  auto m = core::build_tray_menu(core());
  auto sep = MenuItem{MenuItemKind::separator};
  auto plain = [](std::string id, std::string label) { return MenuItem{MenuItemKind::plain, id, label}; };
  auto check = [](std::string id, std::string label) { return MenuItem{MenuItemKind::check, id, label}; };
  MenuItem restore = plain("force_restore", "🆘 强制恢复鼠标");
  restore.accelerator = "Ctrl+Alt+R";
  std::vector<MenuItem> want = {
      plain("toggle_enabled", "开启特效"),
      sep,
      check("pack:brand", "✨  默认"),
      check("pack:orange", "🍊  橘子"),
      check("pack:poop", "💩  恶搞1"),
      check("pack:gun", "🔫  恶搞2"),
      check("pack:zen", "🧘  佛系"),
      check("pack:plain", "🖱️  素颜"),
      sep,
      plain("sensitivity", "修改灵敏度…"),
      check("sel_hi", "划词高亮"),
      check("hide_real", "隐藏真实光标"),
      check("precision", "精准模式"),
      check("spotlight", "演示模式"),
      check("present_auto", "放映时自动打开演示模式"),
      sep,
      restore,
      sep,
      plain("settings", "设置（打开主界面）"),
      plain("check_update", "检查更新"),
      plain("website", "产品官网"),
      plain("quit", "退出"),
  };
  EXPECT_EQ(m.items, want);
}

TEST_F(TrayMenu, CheckMarksFollowTheLiveState) {
  {
    auto& st = core().state<core::AppState>();
    std::lock_guard lock(st.mu);
    // fields is filled by position: the pack, then the flags. The expectations below fix which
    // position feeds which mark.
    st.fields = {"orange", true, true, true, false, true, false, true};
  }
  auto m = core::build_tray_menu(core());
  int checked_packs = 0;
  // Counts the checked pack items. Only the live pack may be checked, so the count is 1.
  for (auto& i : m.items) checked_packs += i.id.starts_with("pack:") && i.checked;
  EXPECT_EQ(checked_packs, 1);
  EXPECT_TRUE(item(m, "pack:orange").checked);
  // The label flips to the pause text when effects are enabled.
  EXPECT_EQ(item(m, "toggle_enabled").label, "暂停特效");
  EXPECT_TRUE(item(m, "hide_real").checked && item(m, "spotlight").checked && item(m, "present_auto").checked &&
              item(m, "precision").checked);
  EXPECT_FALSE(item(m, "sel_hi").checked);
}

TEST_F(TrayMenu, ShortcutSuffixes) {
  // A registered shortcut is appended after four spaces in its shortened form. present_auto and
  // settings are in the map yet get no suffix, so only some items take one.
  set_registered({{"toggle_enabled", "Ctrl+Alt+KeyX"}, {"sel_hi", "Super+Digit5"}, {"precision", "Ctrl+Alt+F5"},
                  {"present_auto", "Ctrl+Alt+KeyP"}, {"settings", "Ctrl+Alt+KeyO"}});
  auto m = core::build_tray_menu(core());
  EXPECT_EQ(item(m, "toggle_enabled").label, "开启特效    Ctrl+Alt+X");
  EXPECT_EQ(item(m, "sel_hi").label, "划词高亮    Super+5");
  EXPECT_EQ(item(m, "precision").label, "精准模式    Ctrl+Alt+F5");
  EXPECT_EQ(item(m, "hide_real").label, "隐藏真实光标");  // unbound or not registered
  EXPECT_EQ(item(m, "present_auto").label, "放映时自动打开演示模式");
  EXPECT_EQ(item(m, "settings").label, "设置（打开主界面）");
  // The accelerator of force_restore does not depend on the registered map.
  EXPECT_EQ(item(m, "force_restore").accelerator, "Ctrl+Alt+R");

  set_registered({});  // recording: nothing registered
  m = core::build_tray_menu(core());
  EXPECT_EQ(item(m, "toggle_enabled").label, "开启特效");
}

// A skin's name comes from outside: the tray and the settings cards show it by the one rule
// for outside text, so that "S\u202eexe.gnp" cannot read as "Spng.exe".
TEST_F(TrayMenu, SkinNamesShowAsPrintableText) {
  // A "Z" followed by 63 combining overlays. The shown name keeps only four, so long runs of marks
  // are cut.
  std::string zalgo = "Z";
  for (int i = 0; i < 63; ++i) zalgo += "\u0336";
  // A right-to-left override becomes a space. The BEL and the CR LF pair each become one space,
  // the letter mark and the two tag characters each become one space, and the trailing filler
  // becomes a space.
  const std::pair<std::string, std::string> names[] = {
      {"S\u202eexe.gnp", "S exe.gnp"},
      {"a\u0007b\r\nc", "a b c"},
      {"x\u061Cy\U000E0041\U000E0042z\u3164", "x y z "},
      {zalgo, "Z\u0336\u0336\u0336\u0336"},
  };
  for (std::size_t i = 0; i < std::size(names); ++i) install_skin("skin-" + std::to_string(i), names[i].first);
  const auto m = core::build_tray_menu(core());
  const auto snap = core::build_state_snapshot(core());
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(item(m, "pack:skin-" + std::to_string(i)).label, names[i].second);
    // Snapshot skins are [id, shown name] pairs in install order, and they are sanitised by the
    // same rule as the menu.
    EXPECT_EQ(snap["skins"][i], nlohmann::json::array({"skin-" + std::to_string(i), names[i].second}));
  }
}

TEST(ShortcutText, Shortened) {
  // The "Key" and "Digit" prefixes are dropped from the key part. Other keys, such as F5, stay as
  // they are.
  const std::pair<std::string, std::string> cases[] = {
      {"Ctrl+Alt+KeyX", "Ctrl+Alt+X"}, {"Ctrl+Alt+Digit1", "Ctrl+Alt+1"}, {"Super+KeyK", "Super+K"},
      {"Ctrl+Alt+F5", "Ctrl+Alt+F5"},  {"Shift+Super+Digit0", "Shift+Super+0"}};
  for (auto& [in, out] : cases) EXPECT_EQ(core::shorten_shortcut(in), out);
}

TEST_F(TrayMenu, IconIsCreatedWithTheMenuAndChoicesRunActions) {
  ASSERT_TRUE(core::create_tray_icon(core()));
  EXPECT_TRUE(hp.tray.created);
  EXPECT_EQ(hp.tray.id, "main");
  // The icon is created with id "main", an empty tooltip and a 44×44 PNG that must decode fully.
  EXPECT_EQ(hp.tray.tooltip, "");
  auto header = base::png_read_header(hp.tray.icon);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->width, 44u);
  EXPECT_EQ(header->height, 44u);
  EXPECT_TRUE(base::png_decode_all(hp.tray.icon).has_value());

  // A click goes through the tray's handler. Choosing a pack sets the shared pack and rebuilds the
  // menu with that pack checked, and effects turn on, as shown by the pause label.
  hp.tray.click("pack:zen");
  EXPECT_EQ(shared().pack, "zen");
  EXPECT_TRUE(item(hp.tray.menu, "pack:zen").checked);
  EXPECT_EQ(item(hp.tray.menu, "toggle_enabled").label, "暂停特效");
}

TEST_F(TrayMenu, RefreshKeepsThePreviousMenuWhenSettingFails) {
  ASSERT_TRUE(core::create_tray_icon(core()));
  auto before = hp.tray.menu;
  // When set_menu fails, the old menu stays, but the state snapshot still goes out with the new
  // precision.
  hp.tray.fail_set_menu = "menu service gone";
  core::set_precision(core(), true);
  EXPECT_EQ(hp.tray.menu, before);
  EXPECT_EQ(last_state()["precision"], true);
  // The menu that failed is not taken as shown: the next refresh puts it up.
  hp.tray.fail_set_menu.reset();
  // The failed menu was not recorded as shown, so this refresh differs from the recorded menu and
  // sets it.
  core::refresh_ui(core());
  EXPECT_TRUE(item(hp.tray.menu, "precision").checked);
}

// A refresh that changes nothing in the menu leaves the tray's menu alone (a rebuild with
// 1,000 skins takes a fifth of a second of the main thread); the snapshot still goes out.
TEST_F(TrayMenu, UnchangedMenuIsNotBuiltAgain) {
  ASSERT_TRUE(core::create_tray_icon(core()));
  // menu_sets counts how often the menu is handed to the tray. Creation counts as the first.
  ASSERT_EQ(hp.tray.menu_sets, 1);
  const auto states = hp.pages.sent("qlo:state").size();
  core::refresh_ui(core());
  // sel_hi is already off, so both the refresh and this call produce an unchanged menu: no set,
  // but two snapshots.
  core::set_sel_hi(core(), false);
  EXPECT_EQ(hp.tray.menu_sets, 1);
  EXPECT_EQ(hp.pages.sent("qlo:state").size(), states + 2);
  // Turning sel_hi on changes a check mark, so the menu is set again.
  core::set_sel_hi(core(), true);
  EXPECT_EQ(hp.tray.menu_sets, 2);
  EXPECT_TRUE(item(hp.tray.menu, "sel_hi").checked);
}

TEST_F(TrayMenu, CreationFailureIsTheShellsText) {
  hp.tray.fail_create = "no tray host";
  // The shell's error text is passed through unchanged, and no tray is recorded as existing.
  auto made = core::create_tray_icon(core());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "no tray host");
  EXPECT_FALSE(core::tray_exists(core()));
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

class InstalledSkins : public CoreFixture {};

TEST_F(InstalledSkins, FollowTheBuiltinsByPackIdInMenuSnapshotAndCycleList) {
  // Installed in reverse id order on purpose. The offered list sorts them by id after the six
  // built-ins, and a null name gives an empty label.
  install_skin("skin-bbbbbbbb-0000-4000-8000-000000000000", "Zeta");
  install_skin("skin-aaaaaaaa-0000-4000-8000-000000000000", nullptr);
  auto packs = core::offered_packs(core());
  ASSERT_EQ(packs.size(), 8u);
  EXPECT_EQ(packs[6], (core::OfferedPack{"skin-aaaaaaaa-0000-4000-8000-000000000000", ""}));
  EXPECT_EQ(packs[7], (core::OfferedPack{"skin-bbbbbbbb-0000-4000-8000-000000000000", "Zeta"}));

  auto menu = core::build_tray_menu(core());
  // Item 0 is the toggle, item 1 a separator and items 2 to 7 the built-ins, so the skins are
  // items 8 and 9, followed by a separator.
  EXPECT_EQ(menu.items[8].id, "pack:skin-aaaaaaaa-0000-4000-8000-000000000000");
  EXPECT_EQ(menu.items[8].label, "");
  EXPECT_EQ(menu.items[9].label, "Zeta");
  EXPECT_EQ(menu.items[10].kind, platform::MenuItemKind::separator);

  core::emit_state(core());
  EXPECT_EQ(last_state()["skins"], nlohmann::json::parse(R"([["skin-aaaaaaaa-0000-4000-8000-000000000000",""],
                                                              ["skin-bbbbbbbb-0000-4000-8000-000000000000","Zeta"]])"));
  EXPECT_TRUE(core::is_offered_pack(core(), "skin-bbbbbbbb-0000-4000-8000-000000000000"));
}

}  // namespace
}  // namespace tw::test
