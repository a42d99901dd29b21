// Pointer, monitors, taps, the system cursor and the foreground program: each on its own X
// connection, so none of them ever waits for the main thread. Only the watch for monitor changes
// listens on GDK's connection, on the main thread.
#include "platform/linux/internal.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <gdk/gdkx.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace tw::platform::linux_impl {

namespace {
struct ThreadDisplay {
  Display* dpy = nullptr;
  bool tried = false;
  ~ThreadDisplay() {
    if (dpy) XCloseDisplay(dpy);
  }
};
}  // namespace

Display* thread_display() {
  thread_local ThreadDisplay td;
  if (!td.tried) {
    td.tried = true;
    td.dpy = XOpenDisplay(nullptr);
  }
  return td.dpy;
}

// ---------------------------------------------------------------- pointer

namespace {
// Announces XInput 2.2 on this connection and selects the given raw events of the master devices
// on the root window; false without 2.2. Before 2.2 the server sends no raw events while any
// client holds a pointer grab.
bool select_raw_events(Display* dpy, std::initializer_list<int> types, int* opcode) {
  int ev = 0, err = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", opcode, &ev, &err) || XIQueryVersion(dpy, &major, &minor) != Success ||
      major < 2 || (major == 2 && minor < 2)) {
    return false;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : types) XISetMask(bits, type);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  return true;
}

struct PointerSample {
  bool ok = false;
  int x = 0, y = 0;
  bool down = false;
};

PointerSample query_pointer(Display* dpy) {
  Window root_ret, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  PointerSample s;
  s.ok = XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  s.x = rx;
  s.y = ry;
  // The mask names logical buttons, so a swapped mapping is already applied.
  s.down = (mask & Button1Mask) != 0;
  return s;
}
}  // namespace

namespace {
// The button state the last position query on this thread brought along, not yet asked for.
thread_local std::optional<bool> sampled_down;
}  // namespace

// Each call asks the server on this thread's own connection. The server answers after it has
// processed all earlier input, so a sample is never behind a tap that was already counted, also
// while another client holds a pointer grab.
std::optional<Point> LinuxPointer::position() {
  Display* dpy = thread_display();
  if (!dpy) return std::nullopt;
  PointerSample s = query_pointer(dpy);
  sampled_down.reset();
  if (!s.ok) return std::nullopt;
  sampled_down = s.down;
  return Point{s.x, s.y};
}

// The button as the position just sampled saw it: one round trip a tick, not two.
bool LinuxPointer::primary_down() {
  if (auto down = std::exchange(sampled_down, std::nullopt)) return *down;
  Display* dpy = thread_display();
  return dpy && query_pointer(dpy).down;
}

LinuxPointer::LinuxPointer(CarrySlot* carried)
    : carried_(carried), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinuxPointer::~LinuxPointer() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LinuxPointer::wake() {
  if (wake_fd_ >= 0) (void)eventfd_write(wake_fd_, 1);
}

// Raw events reach this thread's own connection whatever grab is active; the samples on the same
// connection are never behind them. The events themselves are only a signal: they are dropped,
// and so is whatever else the connection queued (the thread's other calls select nothing).
bool LinuxPointer::wait_for_input(std::int64_t timeout_ms) {
  Display* dpy = thread_display();
  if (!dpy) return false;
  thread_local int opcode = 0;
  thread_local const bool watching = [dpy] {
    if (!select_raw_events(dpy, {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease}, &opcode)) return false;
    XSync(dpy, False);
    return true;
  }();
  if (!watching) return false;
  // Events already read (also by another call's round trip) leave the socket quiet: look first.
  bool ready = XPending(dpy) > 0;
  pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const double until =
      g_get_monotonic_time() / 1000.0 + static_cast<double>(std::clamp<std::int64_t>(timeout_ms, 0, 60'000));
  // A cursor this thread carries moves on by itself, also between the ticks of a held button.
  // Input ready to be read (after the thread waited for a core, most often) likely holds a newer
  // position: a step due now waits for it once, or it would spend the frames gone on the place
  // before and hold off the new one's step for most of a frame (or tell the page of a rest).
  for (int steps = 0;; ) {
    const double now = g_get_monotonic_time() / 1000.0;
    const auto due = carried_ ? carried_->due() : std::nullopt;
    bool step = due && now >= *due && steps < 8;
    if (step && ready && !step_put_off_) {
      step_put_off_ = true;
      step = false;
    } else if (step || !due || now < *due) {
      step_put_off_ = false;
    }
    if (step) {
      ++steps;
      carried_->tick();
      continue;
    }
    if (ready || now >= until) break;
    const double wait = (due && now < *due ? std::min(*due, until) : until) - now;
    ready = poll(p, wake_fd_ >= 0 ? 2 : 1, static_cast<int>(std::ceil(std::max(wait, 1.0)))) != 0;
  }
  if (wake_fd_ >= 0 && (p[1].revents & POLLIN)) {
    eventfd_t woken = 0;
    (void)eventfd_read(wake_fd_, &woken);
  }
  seen_ = Seen::nothing;
  while (XPending(dpy) > 0) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type != GenericEvent || e.xcookie.extension != opcode) continue;
    if (e.xcookie.evtype == XI_RawMotion) {
      if (seen_ == Seen::nothing) seen_ = Seen::moves;
    } else {
      seen_ = Seen::buttons;
    }
  }
  return true;
}

// ---------------------------------------------------------------- monitors

Result<std::vector<MonitorInfo>> LinuxMonitors::list() {
  Display* dpy = thread_display();
  if (!dpy) return std::unexpected("no display");
  double scale = windows_ ? windows_->scale_factor() : 1.0;
  std::vector<MonitorInfo> out;
  int n = 0;
  int ev = 0, er = 0;
  if (!XRRQueryExtension(dpy, &ev, &er)) {
    // Without RandR the screen is the one monitor.
    Screen* s = DefaultScreenOfDisplay(dpy);
    return std::vector<MonitorInfo>{{"screen", 0, 0, WidthOfScreen(s), HeightOfScreen(s), scale, true}};
  }
  XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  for (int i = 0; mons && i < n; ++i) {
    MonitorInfo m;
    if (char* name = XGetAtomName(dpy, mons[i].name)) {
      m.name = name;
      XFree(name);
    }
    m.x = mons[i].x;
    m.y = mons[i].y;
    m.width = mons[i].width;
    m.height = mons[i].height;
    m.scale = scale;
    m.primary = mons[i].primary != 0;
    out.push_back(std::move(m));
  }
  if (mons) XRRFreeMonitors(mons);
  // RandR lists none when every output is off: nothing is shown, so nothing is listed.
  if (out.empty()) return out;
  bool any_primary = false;
  for (const auto& m : out) any_primary |= m.primary;
  if (!any_primary) {
    // Nothing flagged: the monitor holding (0, 0), else the first one.
    MonitorInfo* pick = &out.front();
    for (auto& m : out) {
      if (m.x <= 0 && 0 < m.x + m.width && m.y <= 0 && 0 < m.y + m.height) {
        pick = &m;
        break;
      }
    }
    pick->primary = true;
  }
  return out;
}

namespace {

// `xrandr --setmonitor` and `--delmonitor` only make the server send a ConfigureNotify for the
// root window, which GDK drops (its screen signals follow outputs and the screen's size); a
// change of outputs comes as a RandR screen change. GDK selects both on the root window.
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* monitors = static_cast<const LinuxMonitors*>(data);
  const auto* e = static_cast<const XEvent*>(xevent);
  if ((e->type == ConfigureNotify && e->xconfigure.window == DefaultRootWindow(e->xany.display)) ||
      monitors->is_screen_change(e->type)) {
    monitors->changed();
  }
  return GDK_FILTER_CONTINUE;
}

void on_screen_changed(GdkScreen*, gpointer data) { static_cast<const LinuxMonitors*>(data)->changed(); }

}  // namespace

void LinuxMonitors::watch(std::function<void()> on_change) {
  on_change_ = std::move(on_change);
  GdkDisplay* display = gdk_display_get_default();
  if (watching_ || !display || !GDK_IS_X11_DISPLAY(display)) return;
  watching_ = true;
  int error_base = 0;
  if (!XRRQueryExtension(gdk_x11_display_get_xdisplay(display), &randr_event_base_, &error_base)) randr_event_base_ = -1;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_changed), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_screen_changed), this);
  gdk_window_add_filter(nullptr, on_root_event, this);
}

bool LinuxMonitors::is_screen_change(int event_type) const {
  return randr_event_base_ >= 0 && event_type == randr_event_base_ + RRScreenChangeNotify;
}

void LinuxMonitors::changed() const {
  if (on_change_) on_change_();
}

// ---------------------------------------------------------------- taps

Result<> LinuxTaps::run(std::function<void(bool pressed)> on_button) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::unexpected("no display");
  int opcode = 0;
  if (!select_raw_events(dpy, {XI_RawButtonPress, XI_RawButtonRelease}, &opcode)) {
    XCloseDisplay(dpy);
    return std::unexpected("the X server has no XInput 2.2");
  }
  // Raw events carry the physical button: the user's mapping tells the primary one. It is kept
  // here and read again on a mapping change, so a press is counted without a round trip.
  unsigned char map[256];
  int mapped = XGetPointerMapping(dpy, map, sizeof map);
  while (true) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == MappingNotify && e.xmapping.request == MappingPointer) mapped = XGetPointerMapping(dpy, map, sizeof map);
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode) continue;
    if (!XGetEventData(dpy, &e.xcookie)) continue;
    if (e.xcookie.evtype == XI_RawButtonPress || e.xcookie.evtype == XI_RawButtonRelease) {
      int physical = static_cast<XIRawEvent*>(e.xcookie.data)->detail;
      int logical = (physical >= 1 && physical <= mapped) ? map[physical - 1] : physical;
      if (logical == 1) on_button(e.xcookie.evtype == XI_RawButtonPress);
    }
    XFreeEventData(dpy, &e.xcookie);
  }
}

// ---------------------------------------------------------------- system cursor

namespace {
Atom manager_selection(Display* dpy) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  return XInternAtom(dpy, name.c_str(), False);
}
}  // namespace

LinuxCursor::LinuxCursor() : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinuxCursor::~LinuxCursor() {
  if (watcher_.joinable()) {
    (void)eventfd_write(stop_fd_, 1);
    watcher_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  // The server shows the pointer again once the connection that hid it is gone.
  if (dpy_) XCloseDisplay(dpy_);
}

bool LinuxCursor::hide() {
  std::lock_guard lock(mu_);
  if (!dpy_) dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) return false;
  int ev = 0, er = 0;
  if (!XFixesQueryExtension(dpy_, &ev, &er)) return false;
  if (!watcher_.joinable()) {
    manager_ = XGetSelectionOwner(dpy_, manager_selection(dpy_)) != None;
    watcher_ = std::thread([this] { watch_manager(); });
  }
  if (!hidden_ && manager_) {
    // The server counts hides per client; hide once and remember it.
    XFixesHideCursor(dpy_, DefaultRootWindow(dpy_));
    XFlush(dpy_);
    hidden_ = true;
  }
  return true;
}

bool LinuxCursor::restore() {
  std::lock_guard lock(mu_);
  if (!hidden_ || !dpy_) return true;
  XFixesShowCursor(dpy_, DefaultRootWindow(dpy_));
  XFlush(dpy_);
  hidden_ = false;
  return true;
}

// A manager that ends takes the overlays' frames off the screen with it. The main loop hears of
// it late on a busy machine; the pointer must not wait for that. A manager that comes back does
// not hide it again: the next hide() does, once the overlays are back.
void LinuxCursor::manager_changed(bool running) {
  std::lock_guard lock(mu_);
  manager_ = running;
  if (running || !hidden_ || !dpy_) return;
  XFixesShowCursor(dpy_, DefaultRootWindow(dpy_));
  XFlush(dpy_);
  hidden_ = false;
}

void LinuxCursor::watch_manager() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
    XCloseDisplay(dpy);
    return;
  }
  const Atom selection = manager_selection(dpy);
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // A change before the selection took effect sends nothing: look once after it.
  manager_changed(XGetSelectionOwner(dpy, selection) != None);
  pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type != event_base + XFixesSelectionNotify) continue;
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      manager_changed(n.subtype == XFixesSetSelectionOwnerNotify && n.owner != None);
    }
    if (poll(p, stop_fd_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) break;
  }
  XCloseDisplay(dpy);
}

// ---------------------------------------------------------------- foreground program

namespace {

std::optional<unsigned long> window_property(Display* dpy, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(dpy, name, True);
  if (prop == None) return std::nullopt;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, 1, False, type, &actual, &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> v;
  if (data && count == 1 && format == 32) v = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return v;
}

}  // namespace

std::optional<std::string> LinuxForeground::image_path() {
  Display* dpy = thread_display();
  if (!dpy) return std::nullopt;
  auto active = window_property(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || *active == 0) return std::nullopt;
  // A window that vanishes meanwhile gives an X error on this connection, which GDK's handler
  // ignores for connections it does not own.
  pid_t pid = 0;
  int ev = 0, er = 0;
  if (XResQueryExtension(dpy, &ev, &er)) {
    XResClientIdSpec spec{static_cast<XID>(*active), XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &n, &ids) == Success) {
      for (long i = 0; i < n && pid <= 0; ++i) pid = XResGetClientPid(&ids[i]);
      XResClientIdsDestroy(n, ids);
    }
  }
  if (pid <= 0) {
    if (auto p = window_property(dpy, static_cast<Window>(*active), "_NET_WM_PID", XA_CARDINAL)) pid = static_cast<pid_t>(*p);
  }
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return exe.string();
}

}  // namespace tw::platform::linux_impl
