// Tray icon through the status-notifier indicator library, with a GTK menu built from the model.
#include "platform/linux/internal.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

namespace tw::platform::linux_impl {

namespace {

constexpr const char* kIconName = "tumblewisp-tray";

// Tray hosts that draw the exported menu themselves ignore GTK accelerators, so the text
// stands in the label, set off as the program's shortcut suffixes are.
std::string with_accelerator(const std::string& label, const std::string& accelerator) {
  return accelerator.empty() ? label : label + "    " + accelerator;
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
        item = gtk_check_menu_item_new_with_label(with_accelerator(mi.label, mi.accelerator).c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), mi.checked);
        break;
      case MenuItemKind::plain:
        item = gtk_menu_item_new_with_label(with_accelerator(mi.label, mi.accelerator).c_str());
        break;
    }
    if (mi.kind != MenuItemKind::separator) {
      gtk_widget_set_sensitive(item, mi.enabled);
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
