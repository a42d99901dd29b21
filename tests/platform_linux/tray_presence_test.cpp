// Whether a notification area shows the tray icon, as the tray service reports it: a stand-in
// status-notifier watcher on a private session bus says whether a host is registered.
#include "platform/linux/internal.hpp"
#include "xserver.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

// Pumps the default GLib main context without blocking, so D-Bus and GTK callbacks run on this
// thread, and sleeps 2 ms whenever nothing was pending. It stops once pred holds or the deadline
// from twtest::wait_limit passes. It returns pred's last value, so a success that comes just at
// the deadline still counts.
template <typename Pred>
bool spin_until(Pred pred, double seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + twtest::wait_limit(seconds);
  while (!pred() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// Introspection data for the watcher interface; only its first interface is registered, and only
// the methods and properties the vtable below answers for are served.
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

// The watcher a panel runs: it takes the items' registrations and tells whether a host is there.
struct FakeWatcher {
  // The watcher's own connection to the private session bus; stop() uses it as the sign that
  // start() ran.
  GDBusConnection* bus = nullptr;
  // Registration id of the exported object, undone in stop().
  guint object = 0;
  // Name-ownership id, released in stop().
  guint name = 0;
  // Value returned for IsStatusNotifierHostRegistered.
  bool host = false;
  // Set by the name-acquired callback; tests wait for it before making the tray, so the tray finds
  // the watcher already on the bus.
  bool owned = false;
  // Count of RegisterStatusNotifierItem calls received, that is, how many times an icon
  // registered.
  int items = 0;

  // Connects as a message-bus client, exports the object and then asks for the watcher name.
  // ASSERT_NE in a void method only returns early, so a failed connection leaves bus null and
  // stop() does nothing.
  void start(const std::string& address, bool with_host) {
    host = with_host;
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
            GDBusMethodInvocation* call, gpointer self) {
          // Every method gets an empty reply; a host registering changes nothing here, and only
          // item registrations are counted.
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) ++static_cast<FakeWatcher*>(self)->items;
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
            gpointer self) -> GVariant* {
          // Any property other than the two named here, that is RegisteredStatusNotifierItems,
          // reads as an empty string array.
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(static_cast<FakeWatcher*>(self)->host);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    // The struct itself is the user data of every callback, so it must stay alive until stop()
    // unregisters it.
    object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // No name-lost callback is given, so losing the name is never recorded in owned.
    name = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned = true; }, nullptr,
        this, nullptr);
  }

  // The property value changes before the signal goes out, so a tray that re-reads
  // IsStatusNotifierHostRegistered on the signal sees the new value; the signal is broadcast, with
  // no destination.
  void set_host(bool registered) {
    host = registered;
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
  }

  // Releasing the name and closing the connection take the watcher off the bus, which the tray is
  // expected to report as no host. TearDown calls this even in tests that never started the
  // watcher.
  void stop() {
    if (!bus) return;
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }
};

class TrayPresence : public ::testing::Test {
 protected:
  // Brings up an X server with no compositor and a private dbus-daemon. The bus address must be in
  // the environment before GTK starts, so that the tray talks to this bus and not the user's.
  void SetUp() override {
    ASSERT_TRUE(x.start(false)) << x.why;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // keep_fd keeps the pipe's write end open in the daemon across spawn's closing of descriptors.
    // Closing the parent's copy lets the read loop end at EOF if the daemon dies before printing
    // its address.
    bus = twtest::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, fds[1]);
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // A per-process directory for the tray's icon files, removed in TearDown.
    icons = std::filesystem::temp_directory_path() / ("tw-tray-test-" + std::to_string(getpid()));
  }

  // The watcher's connection closes before its bus daemon is stopped. The display-loss handler is
  // installed last, because the X server only stops when the fixture's members are destroyed after
  // this.
  void TearDown() override {
    watcher.stop();
    std::filesystem::remove_all(icons);
    twtest::stop(bus);
    twtest::end_quietly_when_the_display_goes();
  }

  // A tray icon whose reports land in `reports`.
  LinuxTray& make_tray() {
    tray = new LinuxTray(true, icons);  // lives for the process, as the program's does
    // Each presence report is appended in order, so tests can check both how many reports came and
    // their sequence.
    tray->set_presence_handler([this](bool shown) { reports.push_back(shown); });
    MenuModel menu;
    menu.items.push_back({MenuItemKind::plain, "quit", "退出"});
    // EXPECT rather than ASSERT, because this method returns a reference; a failed create still
    // returns the tray.
    EXPECT_TRUE(tray->create("test", {}, "Tumblewisp", menu).has_value());
    return *tray;
  }

  twtest::XServer x;
  pid_t bus = -1;
  std::string address;
  std::filesystem::path icons;
  FakeWatcher watcher;
  LinuxTray* tray = nullptr;
  std::vector<bool> reports;
};

// With no watcher on the bus, the tray reports not shown exactly once and then stays quiet.
TEST_F(TrayPresence, NoWatcherAndNoTrayIsReportedOnce) {
  make_tray();
  ASSERT_TRUE(spin_until([&] { return !reports.empty(); })) << "nothing reported";
  EXPECT_EQ(reports, std::vector<bool>{false});
}

// The sequence expected here is true, then false, then true when the host signals toggle, and
// finally false when the watcher leaves the bus.
TEST_F(TrayPresence, FollowsTheWatchersHost) {
  watcher.start(address, true);
  ASSERT_TRUE(spin_until([&] { return watcher.owned; }));
  make_tray();
  ASSERT_TRUE(spin_until([&] { return !reports.empty(); })) << "nothing reported";
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_TRUE(spin_until([&] { return watcher.items == 1; })) << "the icon was not registered with the watcher";

  watcher.set_host(false);
  ASSERT_TRUE(spin_until([&] { return reports.size() == 2; })) << "the host's going was not reported";
  EXPECT_EQ(reports.back(), false);
  watcher.set_host(true);
  ASSERT_TRUE(spin_until([&] { return reports.size() == 3; })) << "the host's return was not reported";
  EXPECT_EQ(reports.back(), true);
  // The watcher itself goes, and the host with it.
  watcher.stop();
  ASSERT_TRUE(spin_until([&] { return reports.size() == 4; })) << "the watcher's going was not reported";
  EXPECT_EQ(reports.back(), false);
}

// An item registration reaching the watcher is not taken as being shown: only the host property
// decides the report.
TEST_F(TrayPresence, AWatcherWithoutAHostShowsNothing) {
  watcher.start(address, false);
  ASSERT_TRUE(spin_until([&] { return watcher.owned; }));
  make_tray();
  EXPECT_TRUE(spin_until([&] { return watcher.items == 1; })) << "the icon is registered all the same";
  ASSERT_TRUE(spin_until([&] { return !reports.empty(); })) << "nothing reported";
  EXPECT_EQ(reports, std::vector<bool>{false});
}

}  // namespace
}  // namespace tw::platform::linux_impl
