/*
 * Builds the tray icon's menu from the live application state and puts it on the platform tray.
 * build_tray_menu reads a copy of AppState, the offered packs and the registered shortcuts.
 * create_tray_icon checks the compiled-in icon, then installs the menu and presence handlers and
 * creates the icon on the main thread before marking TrayIconState as created. show_tray_menu
 * later swaps in a rebuilt menu only when it differs from the one last shown. Menu clicks go to
 * run_action by item id, except while the app is halted.
 */
#include "lib/tray.hpp"

#include "base/png_check.hpp"
#include "lib/actions.hpp"
#include "lib/app_state.hpp"
#include "lib/links.hpp"
#include "lib/tray_presence.hpp"
#include "shell/app.hpp"

#include <atomic>

namespace tw::core {

namespace {

// Present once the icon exists; refresh_ui looks for it each time.
struct TrayIconState {
  // Set only after the platform created the icon, so tray_exists stays false when creation failed.
  std::atomic<bool> created{false};
  // The menu the platform last accepted; show_tray_menu compares against it to skip unchanged
  // menus.
  platform::MenuModel shown;  // on the main thread only
};

platform::MenuItem plain(std::string id, std::string label) {
  return {platform::MenuItemKind::plain, std::move(id), std::move(label)};
}

platform::MenuItem check(std::string id, std::string label, bool checked) {
  return {platform::MenuItemKind::check, std::move(id), std::move(label), checked};
}

platform::MenuItem separator() { return {platform::MenuItemKind::separator}; }

// Replaces every occurrence of from and resumes the search just past the inserted text, so the
// replacement is never scanned again. With an empty to, as in shorten_shortcut, the search resumes
// at the same position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

}  // namespace

// This order is the order of the first six offered packs.
const BuiltinPack kBuiltinPacks[6] = {
    {"brand", "\u2728", "默认"},         {"orange", "\U0001F34A", "橘子"}, {"poop", "\U0001F4A9", "恶搞1"},
    {"gun", "\U0001F52B", "恶搞2"},      {"zen", "\U0001F9D8", "佛系"},    {"plain", "\U0001F5B1\uFE0F", "素颜"},
};

std::vector<OfferedPack> offered_packs(shell::App& app) {
  auto skins = links::skin_catalog(app);
  std::vector<OfferedPack> out;
  out.reserve(6 + skins.size());
  for (const auto& b : kBuiltinPacks) {
    // The label is the emoji, two spaces, then the name.
    out.push_back({std::string(b.id), std::string(b.emoji) + "  " + std::string(b.name)});
  }
  // Skins follow in the catalog's order; their ids and names are moved out of the local copy.
  for (auto& [id, name] : skins) out.push_back({std::move(id), std::move(name)});
  return out;
}

// For example, "Ctrl+Alt+KeyS" becomes "Ctrl+Alt+S" and "Ctrl+Digit1" becomes "Ctrl+1". Those
// words are dropped wherever they appear in the text.
std::string shorten_shortcut(std::string text) {
  replace_all(text, "Key", "");
  replace_all(text, "Digit", "");
  return text;  // the logo key keeps its desktop name, Super
}

// Actions with no registered shortcut get the bare label.
std::string menu_label_with_shortcut(shell::App& app, std::string_view action_id, const std::string& label) {
  auto registered = links::registered_shortcuts(app);
  auto it = registered.find(std::string(action_id));
  if (it == registered.end()) return label;
  return label + "    " + shorten_shortcut(it->second);
}

platform::MenuModel build_tray_menu(shell::App& app) {
  AppStateFields st = app.state<AppState>().copy();  // no lock is held below
  platform::MenuModel m;
  auto& items = m.items;
  items.push_back(plain("toggle_enabled",
                        menu_label_with_shortcut(app, "toggle_enabled", st.enabled ? "暂停特效" : "开启特效")));
  items.push_back(separator());
  // Each pack becomes a check item whose id is "pack:" plus the pack id, checked only for the pack
  // currently worn. run_action later receives that id.
  for (auto& p : offered_packs(app)) items.push_back(check("pack:" + p.id, p.label, p.id == st.pack));
  items.push_back(separator());
  items.push_back(plain("sensitivity", "修改灵敏度\u2026"));
  items.push_back(check("sel_hi", menu_label_with_shortcut(app, "sel_hi", "划词高亮"), st.sel_hi));
  items.push_back(check("hide_real", menu_label_with_shortcut(app, "hide_real", "隐藏真实光标"), st.hide_real));
  items.push_back(check("precision", menu_label_with_shortcut(app, "precision", "精准模式"), st.precision));
  items.push_back(check("spotlight", menu_label_with_shortcut(app, "spotlight", "演示模式"), st.spotlight));
  items.push_back(check("present_auto", "放映时自动打开演示模式", st.present_auto));
  items.push_back(separator());
  auto restore = plain("force_restore", "\U0001F198 强制恢复鼠标");
  // The accelerator is fixed text on the item, independent of the registered shortcuts.
  restore.accelerator = "Ctrl+Alt+R";
  items.push_back(std::move(restore));
  items.push_back(separator());
  items.push_back(plain("settings", "设置\uFF08打开主界面\uFF09"));
  // Without the self-updater the program is updated by what installed it: no item that cannot work.
  if (app.platform().updater) items.push_back(plain("check_update", "检查更新"));
  items.push_back(plain("website", "产品官网"));
  items.push_back(plain("quit", "退出"));
  return m;
}

// Item ids double as action ids.
void on_tray_menu_event(shell::App& app, const std::string& item_id) { run_action(app, item_id); }

// The header gives the size, but the full decode also runs, so a damaged image fails here rather
// than inside the tray.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> check_icon_png(const std::vector<std::uint8_t>& png) {
  auto header = base::png_read_header(png);
  if (!header) return std::unexpected(header.error());
  if (auto decoded = base::png_decode_all(png); !decoded) return std::unexpected(decoded.error());
  return std::pair{header->width, header->height};
}

std::expected<void, std::string> create_tray_icon(shell::App& app) {
  // The menu is built before the hop to the main thread, so the main thread only installs it.
  platform::MenuModel menu = build_tray_menu(app);
  const auto& png = tray_icon_png();
  if (auto size = check_icon_png(png); !size) return std::unexpected(size.error());
  auto* tray = app.platform().tray;
  auto& state = app.store().emplace<TrayIconState>();
  platform::Result<> made;
  // The lambda captures locals by reference, which relies on run_on_main_and_wait returning only
  // after it has run.
  app.run_on_main_and_wait([&] {
    tray->set_menu_handler([&app](const std::string& id) {
      if (!app.halted()) {
        on_tray_menu_event(app, id);
      } else if (id == "quit") {
        // A failed start's box is up and nothing else acts: quitting ends the run as the box does.
        app.platform().process->exit(1);
      }
    });
    tray->set_presence_handler([&app](bool shown) { note_tray_presence(app, shown); });
    made = tray->create("main", png, "", menu);
    // The menu is recorded as shown only when creation succeeded.
    if (made) state.shown = std::move(menu);
  });
  if (!made) return std::unexpected(made.error());
  // created is set only after the main-thread step succeeded.
  state.created = true;
  return {};
}

void show_tray_menu(shell::App& app, platform::MenuModel menu) {
  auto& state = app.store().emplace<TrayIconState>();
  auto* tray = app.platform().tray;
  app.run_on_main_and_wait([&] {
    if (menu == state.shown) return;
    // shown changes only when set_menu succeeds, so after a failure the same menu is tried again
    // on the next call.
    if (tray->set_menu(menu)) state.shown = std::move(menu);
  });
}

bool tray_exists(shell::App& app) {
  // False before create_tray_icon stored the state, and false when creation failed.
  auto* s = app.store().try_get<TrayIconState>();
  return s && s->created;
}

}  // namespace tw::core
