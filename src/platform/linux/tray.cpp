// Tray icon through the status-notifier indicator library, with a GTK menu built from the model.
#include "platform/linux/internal.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cctype>
#include <fstream>

namespace tw::platform::linux_impl {

namespace {

constexpr const char* kIconName = "tumblewisp-tray";

// The key symbol name GTK shows for a physical key code.
std::string keyval_name(const std::string& code) {
  if (code.size() == 4 && code.starts_with("Key")) return std::string(1, static_cast<char>(std::tolower(code[3])));
  if (code.size() == 6 && code.starts_with("Digit")) return code.substr(5);
  static const std::pair<const char*, const char*> names[] = {
      {"Space", "space"},       {"Enter", "Return"},      {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"}, {"ArrowUp", "Up"},        {"ArrowDown", "Down"},      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},   {"PrintScreen", "Print"}, {"ContextMenu", "Menu"},    {"Minus", "minus"},
      {"Equal", "equal"},        {"Comma", "comma"},       {"Period", "period"},       {"Slash", "slash"},
      {"Semicolon", "semicolon"}, {"Quote", "apostrophe"}, {"Backquote", "grave"},     {"Backslash", "backslash"},
      {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"}};
  for (const auto& [c, n] : names) {
    if (code == c) return n;
  }
  return code;  // F1..F24, Tab, Delete, Home, End, Escape, Insert, ...
}

void set_accelerator(GtkWidget* item, const std::string& text) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  auto key = parse_shortcut(text);
  guint keyval = key ? gdk_keyval_from_name(keyval_name(key->code).c_str()) : GDK_KEY_VoidSymbol;
  if (!child || !GTK_IS_ACCEL_LABEL(child) || keyval == GDK_KEY_VoidSymbol) {
    // Not a combination GTK can draw: show the text itself.
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string combined = std::string(label ? label : "") + "    " + text;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), combined.c_str());
    return;
  }
  unsigned mods = 0;
  if (key->modifiers & static_cast<std::uint8_t>(Modifier::ctrl)) mods |= GDK_CONTROL_MASK;
  if (key->modifiers & static_cast<std::uint8_t>(Modifier::alt)) mods |= GDK_MOD1_MASK;
  if (key->modifiers & static_cast<std::uint8_t>(Modifier::shift)) mods |= GDK_SHIFT_MASK;
  if (key->modifiers & static_cast<std::uint8_t>(Modifier::super)) mods |= GDK_SUPER_MASK;
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), keyval, static_cast<GdkModifierType>(mods));
}

struct ItemData {
  LinuxTray* tray;
  std::string id;
};

GtkWidget* build_menu(LinuxTray* tray, const MenuModel& model) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& mi : model.items) {
    GtkWidget* item = nullptr;
    switch (mi.kind) {
      case MenuItemKind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::check:
        item = gtk_check_menu_item_new_with_label(mi.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), mi.checked);
        break;
      case MenuItemKind::plain:
        item = gtk_menu_item_new_with_label(mi.label.c_str());
        break;
    }
    if (mi.kind != MenuItemKind::separator) {
      gtk_widget_set_sensitive(item, mi.enabled);
      if (!mi.accelerator.empty()) set_accelerator(item, mi.accelerator);
      // Connected after the check mark was set, so building sends no choice.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* d = static_cast<ItemData*>(data);
            d->tray->activated(d->id);
          }),
          new ItemData{tray, mi.id}, [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

LinuxTray::LinuxTray(bool have_display, std::filesystem::path icon_dir)
    : have_display_(have_display), icon_dir_(std::move(icon_dir)) {}

Result<> LinuxTray::create(const std::string& id, const std::vector<std::uint8_t>& icon_png, const std::string& tooltip,
                           const MenuModel& menu) {
  if (!have_display_) return std::unexpected("no display: cannot create the tray icon");
  if (indicator_) return std::unexpected("the tray icon exists already");
  // The indicator service loads icons by name from a folder.
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  if (ec) return std::unexpected("tray icon folder " + icon_dir_.string() + ": " + ec.message());
  auto file = icon_dir_ / (std::string(kIconName) + ".png");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(icon_png.data()), static_cast<std::streamsize>(icon_png.size()));
    if (!out) return std::unexpected("cannot write the tray icon image " + file.string());
  }
  std::string indicator_id = "tumblewisp-" + id;
  indicator_ = app_indicator_new_with_path(indicator_id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir_.c_str());
  if (!indicator_) return std::unexpected("cannot create the tray icon");
  if (!tooltip.empty()) app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(build_menu(this, menu)));
  return {};
}

Result<> LinuxTray::set_menu(const MenuModel& menu) {
  if (!indicator_) return std::unexpected("there is no tray icon");
  app_indicator_set_menu(indicator_, GTK_MENU(build_menu(this, menu)));
  return {};
}

void LinuxTray::set_menu_handler(std::function<void(const std::string&)> handler) { handler_ = std::move(handler); }

void LinuxTray::activated(const std::string& id) {
  // Later, from the loop: the handler may replace the menu whose item is still emitting.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<ItemData*>(data);
        if (d->tray->handler_) d->tray->handler_(d->id);
        return G_SOURCE_REMOVE;
      },
      new ItemData{this, id}, [](gpointer data) { delete static_cast<ItemData*>(data); });
}

}  // namespace tw::platform::linux_impl
