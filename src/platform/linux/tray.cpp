// Tray icon through the status-notifier indicator library, with a GTK menu built from the model.
#include "platform/linux/internal.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

namespace tw::platform::linux_impl {

namespace {

constexpr const char* kIconName = "tumblewisp-tray";
// The LinuxTray behind an indicator, for the fallback icon's callbacks.
constexpr const char* kTrayKey = "tw-tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A notification area takes a moment to take a new icon up (the indicator library first waits
// for a watcher before it falls back to an embedded icon): none is reported only after this long
// without one.
constexpr unsigned kSettleMs = 3000;

// Tray hosts that draw the exported menu themselves ignore GTK accelerators, so the text
// stands in the label, set off as the program's shortcut suffixes are.
std::string with_accelerator(const std::string& label, const std::string& accelerator) {
  return accelerator.empty() ? label : label + "    " + accelerator;
}

struct ItemData {
  LinuxTray* tray;
  std::string id;
  bool checked = false;  // a check item's tick as the model has it
  bool restoring = false;  // while the tick is put back
};

// GTK flips a check item's tick when it is chosen. The tick stays as the model has it: the
// choice may change nothing (the pack already worn) or fail, and a changed state comes back as
// a new menu. Setting the tick activates the item again; that activation is no choice.
void item_activated(GtkMenuItem* item, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (d->restoring) return;
  d->tray->activated(d->id);
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    auto* check = GTK_CHECK_MENU_ITEM(item);
    if (gtk_check_menu_item_get_active(check) != d->checked) {
      d->restoring = true;
      gtk_check_menu_item_set_active(check, d->checked);
      d->restoring = false;
    }
  }
}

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
          item, "activate", G_CALLBACK(item_activated), new ItemData{tray, mi.id, mi.checked},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The indicator library's own status-icon fallback (used with an old-style XEmbed tray) renames
// the icon once it is showing; GTK then builds the tray window anew, carrying over a pending
// configure count that thaws the new window once too often (a GDK critical on every start).
// This fallback builds the icon once and never renames, hides or re-creates it.
void popup_indicator_menu(GtkStatusIcon*, gpointer indicator) {
  GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
  if (menu) gtk_menu_popup_at_pointer(menu, nullptr);
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  std::filesystem::path file = app_indicator_get_icon_theme_path(indicator);
  file /= std::string(app_indicator_get_icon(indicator)) + ".png";
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(file.c_str());
  if (const char* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (auto* tray = static_cast<LinuxTray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey))) {
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject* icon, GParamSpec*, gpointer tray) {
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       const bool embedded = gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon));
                       G_GNUC_END_IGNORE_DEPRECATIONS
                       static_cast<LinuxTray*>(tray)->set_embedded(embedded);
                     }),
                     tray);
  }
  g_signal_connect(icon, "activate", G_CALLBACK(popup_indicator_menu), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint, guint, gpointer indicator) {
                     popup_indicator_menu(icon, indicator);
                   }),
                   indicator);
  return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (auto* tray = static_cast<LinuxTray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey))) {
    g_signal_handlers_disconnect_by_data(icon, tray);
    tray->set_embedded(false);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

GType tray_indicator_type() {
  static GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "TwTrayIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* c = static_cast<AppIndicatorClass*>(klass);
        c->fallback = make_status_icon;
        c->unfallback = drop_status_icon;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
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
    icon_written_ = true;
    if (!out) return std::unexpected("cannot write the tray icon image " + file.string());
  }
  std::string indicator_id = "tumblewisp-" + id;
  indicator_ = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", indicator_id.c_str(), "category",
                                          "ApplicationStatus", "icon-name", kIconName, "icon-theme-path",
                                          icon_dir_.c_str(), nullptr));
  if (!indicator_) return std::unexpected("cannot create the tray icon");
  g_object_set_data(G_OBJECT(indicator_), kTrayKey, this);
  if (!tooltip.empty()) app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(build_menu(this, menu)));
  watch_host();
  presence_changed();
  return {};
}

void LinuxTray::set_presence_handler(std::function<void(bool shown)> handler) { presence_ = std::move(handler); }

void LinuxTray::set_host_registered(bool registered) {
  host_registered_ = registered;
  presence_changed();
}

void LinuxTray::set_embedded(bool embedded) {
  embedded_ = embedded;
  presence_changed();
}

// The indicator registers its icon with the watcher whether or not a host (the panel that draws
// the icons) has registered there, so the watcher is asked for its host, and again whenever it
// comes, goes or says that a host did.
void LinuxTray::watch_host() {
  cancel_ = g_cancellable_new();
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kWatcherName, kWatcherPath, kWatcherName,
      cancel_,
      +[](GObject*, GAsyncResult* res, gpointer self) {
        GError* error = nullptr;
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(res, &error);
        if (!proxy) {  // no session bus: no host either
          g_error_free(error);
          return;
        }
        auto* tray = static_cast<LinuxTray*>(self);
        tray->watcher_ = proxy;
        auto recheck = +[](GObject*, GParamSpec*, gpointer tray) { static_cast<LinuxTray*>(tray)->check_host(); };
        g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(recheck), tray);
        g_signal_connect(proxy, "g-signal", G_CALLBACK(+[](GDBusProxy*, gchar*, gchar*, GVariant*, gpointer tray) {
                           static_cast<LinuxTray*>(tray)->check_host();
                         }),
                         tray);
        g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, gpointer tray) {
                           static_cast<LinuxTray*>(tray)->check_host();
                         }),
                         tray);
        tray->check_host();
      },
      this);
}

void LinuxTray::check_host() {
  gchar* owner = g_dbus_proxy_get_name_owner(watcher_);
  if (!owner) {
    set_host_registered(false);
    return;
  }
  g_free(owner);
  g_dbus_proxy_call(
      watcher_, "org.freedesktop.DBus.Properties.Get", g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      +[](GObject* proxy, GAsyncResult* res, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(proxy), res, &error);
        bool registered = false;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          if (value) g_variant_unref(value);
          g_variant_unref(reply);
        } else {
          g_error_free(error);
        }
        static_cast<LinuxTray*>(self)->set_host_registered(registered);
      },
      this);
}

void LinuxTray::presence_changed() {
  if (host_registered_ || embedded_) {
    if (settle_) g_source_remove(settle_);
    settle_ = 0;
    if (reported_ != true && presence_) presence_(true);
    reported_ = true;
    return;
  }
  if (reported_ == false || settle_) return;
  settle_ = g_timeout_add(kSettleMs, +[](gpointer self) -> gboolean {
    auto* tray = static_cast<LinuxTray*>(self);
    tray->settle_ = 0;
    if (!tray->host_registered_ && !tray->embedded_) {
      tray->reported_ = false;
      if (tray->presence_) tray->presence_(false);
    }
    return G_SOURCE_REMOVE;
  }, this);
}

Result<> LinuxTray::set_menu(const MenuModel& menu) {
  if (!indicator_) return std::unexpected("there is no tray icon");
  // The indicator drops only its own reference to the menu it replaces; the menu's popup window
  // keeps it alive, so every replaced menu with all its items would stay until the end of the run.
  GtkMenu* old = app_indicator_get_menu(indicator_);
  if (old) g_object_ref(old);
  app_indicator_set_menu(indicator_, GTK_MENU(build_menu(this, menu)));
  if (old) {
    gtk_widget_destroy(GTK_WIDGET(old));
    g_object_unref(old);
  }
  return {};
}

void LinuxTray::remove_icon_folder() {
  if (!icon_written_) return;
  // Our file, then the folder if nothing else is in it.
  std::error_code ec;
  std::filesystem::remove(icon_dir_ / (std::string(kIconName) + ".png"), ec);
  std::filesystem::remove(icon_dir_, ec);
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
