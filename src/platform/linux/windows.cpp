// The registry of the program's windows (see windows.hpp): labels to windows, the plain window
// operations, focus, compositing, raising the overlays and placing the spotlight. Main thread,
// but for raise_to_top.
#include "platform/linux/windows.hpp"

#include "platform/linux/internal.hpp"
#include "platform/linux/window_fit.hpp"
#include "platform/linux/x_heap.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace tw::platform::linux_impl {

namespace {

constexpr const char* kBandSuffix = "-band";

// Grab and ungrab notifications (core or XInput 2, passive grabs included).
bool grab_mode(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab;
}

// Grab notifications leave the focus where it is, and so do moves within the window or of the
// pointer-root focus.
bool focus_really_changed(int mode, int detail) {
  bool across = detail == NotifyAncestor || detail == NotifyVirtual || detail == NotifyNonlinear ||
                detail == NotifyNonlinearVirtual;
  return !grab_mode(mode) && across;
}

std::unexpected<std::string> no_window(const std::string& label) {
  return std::unexpected("no window labelled " + label);
}

// Whether wins (bottom to top) are out of their order, or a shown window other than ours is
// stacked above any of them (or one of them is not a child of the root, where the stacking cannot
// be told). One look at the stacking serves them all, and each other window above them is asked
// about once: the hidden windows a toolkit keeps above the overlays cost a round trip each.
bool covered(Display* dpy, const std::vector<::Window>& wins, const std::vector<::Window>& ours) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return true;
  std::size_t found = 0;
  bool above = false;
  for (unsigned i = 0; i < n && !above; ++i) {  // bottom to top
    if (auto it = std::ranges::find(wins, children[i]); it != wins.end()) {
      above = it != wins.begin() + static_cast<std::ptrdiff_t>(found);
      ++found;
    } else if (found > 0 && std::ranges::find(ours, children[i]) == ours.end()) {
      XWindowAttributes wa;
      above = XGetWindowAttributes(dpy, children[i], &wa) && wa.map_state == IsViewable && wa.c_class == InputOutput;
    }
  }
  if (children) XFree(children);
  return above || found < wins.size();
}

void take_back(Win* w) {
  if (w->overlay) w->overlay->take_back();
}

}  // namespace

// Signal trampolines; they reach the private members through friendship.
struct WindowSignals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<Win*>(data);
    bool prevent = false;
    win->owner->window_event(win->label, WindowEventKind::close_requested, &prevent);
    return prevent ? TRUE : FALSE;
  }
  // GTK takes every activation of a key grab (ours, the window manager's bindings, another
  // client's active grab) for a focus change although the X focus stays where it is: the page
  // would see a blur and end what it was doing (a shortcut being recorded). Only the X events'
  // mode tells them apart, so grab notifications never reach GTK. A change while grabbed is then
  // handed on as an ordinary one: GTK ignores it, expecting the ungrab to tell, which now it
  // never does.
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* e = static_cast<XEvent*>(xevent);
    ::Window window = 0;
    int* mode = nullptr;
    int detail = 0;
    bool in = false;
    if (e->type == FocusIn || e->type == FocusOut) {
      window = e->xfocus.window;
      mode = &e->xfocus.mode;
      detail = e->xfocus.detail;
      in = e->type == FocusIn;
    } else if (e->type == GenericEvent && e->xcookie.data &&
               (e->xcookie.evtype == XI_FocusIn || e->xcookie.evtype == XI_FocusOut)) {
      auto* f = static_cast<XIFocusInEvent*>(e->xcookie.data);
      window = f->event;
      mode = &f->mode;
      detail = f->detail;
      in = e->xcookie.evtype == XI_FocusIn;
    } else {
      return GDK_FILTER_CONTINUE;
    }
    if (focus_really_changed(*mode, detail)) static_cast<LinuxWindows*>(data)->focus_changed(window, in);
    if (grab_mode(*mode)) return GDK_FILTER_REMOVE;
    if (*mode == NotifyWhileGrabbed) *mode = NotifyNormal;
    return GDK_FILTER_CONTINUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<Win*>(data);
    std::string label = win->label;
    LinuxWindows* owner = win->owner;
    owner->forget(win);
    owner->window_event(label, WindowEventKind::destroyed, nullptr);
  }
  static void on_composited_changed(GdkScreen* screen, gpointer data) {
    static_cast<LinuxWindows*>(data)->compositing_changed(gdk_screen_is_composited(screen));
  }
};

LinuxWindows::LinuxWindows(MainLoop& loop, bool have_display)
    : loop_(loop),
      have_display_(have_display),
      handover_([this] { loop_.post([this] { bridge_.drain(); }); }),
      views_(*this),
      bridge_(*this, views_, loop, handover_) {
  if (!have_display_) return;
  handover_.scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  // Before the first window draws: the band's and the overlays' frames then reuse the server's
  // memory. A server short of memory refuses the pixmap, which is no fault of ours.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  warm_x_heap(gdk_x11_display_get_xdisplay(display));
  gdk_x11_display_error_trap_pop_ignored(display);
  views_.start();
  g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(WindowSignals::on_composited_changed),
                   this);
  gdk_window_add_filter(nullptr, WindowSignals::on_x_event, this);
}

void LinuxWindows::focus_changed(unsigned long xid, bool in) {
  for (auto& [label, w] : wins_) {
    GdkWindow* gdkwin = gtk_widget_get_realized(w->window) ? gtk_widget_get_window(w->window) : nullptr;
    if (!gdkwin || gdk_x11_window_get_xid(gdkwin) != xid || w->focused == in) continue;
    w->focused = in;
    // Handlers may touch windows and grabs: not from inside GDK's event translation.
    loop_.post([this, label = label, in] {
      window_event(label, in ? WindowEventKind::focus_gained : WindowEventKind::focus_lost, nullptr);
    });
    return;
  }
}

// Without a compositing manager a transparent window shows black over the whole monitor, so
// overlays step aside until compositing is back.
void LinuxWindows::compositing_changed(bool composited) {
  for (auto& [label, w] : wins_) {
    if (!w->overlay) continue;
    // A window the pointer thread carries has GTK deaf to its structure events.
    take_back(w);
    if (!composited) {
      gtk_widget_hide(w->window);
    } else if (w->want_visible) {
      gtk_widget_show(w->window);
    }
  }
  for (auto& [label, w] : wins_) {
    if (w->overlay) w->overlay->stack_band();
  }
  sync_spotlight();
  window_event("", WindowEventKind::overlays_shown_changed, nullptr);
}

bool LinuxWindows::overlays_can_show() const {
  return have_display_ && gdk_screen_is_composited(gdk_screen_get_default());
}

Win* LinuxWindows::find(const std::string& label) const {
  auto it = wins_.find(label);
  return it == wins_.end() ? nullptr : it->second;
}

// The selection band stays put while the pointer moves on: drawn by the overlay's own page it
// would make the window cover both, and the page would then draw every move of the cursor in a
// wide window instead of the window following the pointer. So a second page in the same web
// process draws the band in a window of its own right below the overlay, and the overlay's page
// leaves the band out. Should that window fail, the overlay's page draws the band as before.
Result<> LinuxWindows::create(const WindowSpec& spec) {
  if (!spec.overlay || !spec.band_window) return create_window(spec, "");
  if (auto made = create_window(spec, "cursor"); !made) return made;
  WindowSpec band = spec;
  band.label = spec.label + kBandSuffix;
  band.band_window = false;
  if (!create_window(band, "band")) {
    (void)close(spec.label);
    return create_window(spec, "");
  }
  Win* over = find(spec.label);
  over->overlay->link_band(find(band.label));
  handover_.stacking.pair_band(spec.label, band.label);
  over->overlay->stack_band();
  return {};
}

Result<> LinuxWindows::create_window(const WindowSpec& spec, const char* role) {
  if (!have_display_) return std::unexpected("no display: cannot create window " + spec.label);
  if (find(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
  handover_.scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  int scale = handover_.scale;

  GtkWidget* window = gtk_window_new(spec.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  if (spec.overlay) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual == nullptr) {
      gtk_widget_destroy(window);
      return std::unexpected("the display has no visual with an alpha channel, so an overlay cannot be transparent");
    }
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    const ViewRect first =
        OverlayWindow::first_place(std::max(1, spec.width / scale), std::max(1, spec.height / scale));
    gtk_widget_set_size_request(window, first.w + 1, first.h);
    gtk_window_set_default_size(GTK_WINDOW(window), first.w + 1, first.h);
    gtk_window_move(GTK_WINDOW(window), spec.x / scale, spec.y / scale);
  } else {
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (spec.center && monitor) {
      // Placed by us rather than by GTK_WIN_POS_CENTER: a window manager may put a centred
      // window lower, and a window taller than the work area ran off the screen's bottom.
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      const FitRect fit = fit_window(spec.width, spec.height, {area.x, area.y, area.width, area.height});
      gtk_window_set_default_size(GTK_WINDOW(window), fit.w, fit.h);
      gtk_window_move(GTK_WINDOW(window), fit.x, fit.y);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
      if (spec.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
      } else {
        gtk_window_move(GTK_WINDOW(window), spec.x, spec.y);
      }
    }
  }

  auto* win = new Win{this, spec.label, window};
  if (spec.overlay) {
    win->overlay = std::make_unique<OverlayWindow>(
        static_cast<OverlayHost&>(*this), *win,
        ViewRect{spec.x / scale, spec.y / scale, std::max(1, spec.width / scale), std::max(1, spec.height / scale)});
  }
  views_.add_bridge(win, role);
  // Views related to a living one share its web process.
  WebKitWebView* related = views_.any_view();
  win->shares_process = related != nullptr;
  views_.make_view(win, related);
  if (win->overlay) win->overlay->connect_window();

  g_signal_connect(window, "delete-event", G_CALLBACK(WindowSignals::on_delete), win);
  g_signal_connect(window, "destroy", G_CALLBACK(WindowSignals::on_destroy), win);

  gtk_widget_realize(window);
  GdkWindow* gdkwin = gtk_widget_get_window(window);
  wins_[spec.label] = win;
  if (spec.overlay) {
    handover_.stacking.add_overlay(spec.label, gdk_x11_window_get_xid(gdkwin));
    (void)set_click_through(spec.label);
  } else {
    unsigned functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (spec.resizable) functions |= GDK_FUNC_RESIZE;
    if (spec.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (spec.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdkwin, static_cast<GdkWMFunction>(functions));
  }

  win->uri = PageViews::page_uri(spec.url);
  const bool deferred = win->overlay && win->overlay->defer_load(std::string_view(role) == "band");
  if (!deferred) webkit_web_view_load_uri(win->view, win->uri.c_str());
  win->want_visible = spec.visible;
  // Without compositing an overlay is made but not mapped; compositing_changed shows it.
  if (spec.visible && (!spec.overlay || overlays_can_show())) gtk_widget_show(window);
  return {};
}

bool LinuxWindows::exists(const std::string& label) const { return find(label) != nullptr; }

std::vector<std::string> LinuxWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, win] : wins_) {
    if (!win->overlay || !win->overlay->band_of()) out.push_back(label);
  }
  return out;
}

Result<> LinuxWindows::show(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  Win* band = w->overlay ? w->overlay->band() : nullptr;
  w->want_visible = true;
  if (band) band->want_visible = true;
  if (w->overlay && !overlays_can_show()) {
    return std::unexpected("no compositing manager is running, so the overlay stays hidden until one runs");
  }
  if (band) gtk_widget_show(band->window);
  gtk_widget_show(w->window);
  if (w->overlay) w->overlay->stack_band();
  return {};
}

Result<> LinuxWindows::hide(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  w->want_visible = false;
  gtk_widget_hide(w->window);
  if (Win* band = w->overlay ? w->overlay->band() : nullptr) {
    band->want_visible = false;
    gtk_widget_hide(band->window);
  }
  return {};
}

Result<> LinuxWindows::unminimize(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<> LinuxWindows::focus(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  if (w->overlay) return std::unexpected("overlay windows never take the focus");
  GdkWindow* gdkwin = gtk_widget_get_window(w->window);
  // A server time stamp, so the window manager does not take this for focus stealing.
  guint32 when = gdkwin ? gdk_x11_get_server_time(gdkwin) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(w->window), when);
  return {};
}

Result<> LinuxWindows::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  if (w->overlay) {
    if (Win* band = w->overlay->band()) (void)set_position(band->label, x, y);
    const int s = handover_.scale.load();
    w->overlay->set_origin(x / s, y / s);
    if (w->overlay->spot()) sync_spotlight();
    return {};
  }
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

Result<> LinuxWindows::set_size(const std::string& label, std::int32_t width, std::int32_t height) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  if (w->overlay) {
    if (Win* band = w->overlay->band()) (void)set_size(band->label, width, height);
    const int s = handover_.scale.load();
    if (w->overlay->set_size(std::max(1, width / s), std::max(1, height / s)) && w->overlay->spot()) sync_spotlight();
    return {};
  }
  gtk_window_resize(GTK_WINDOW(w->window), std::max(1, width), std::max(1, height));
  return {};
}

Result<> LinuxWindows::set_click_through(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(w->window, none);
  cairo_region_destroy(none);
  return {};
}

Result<> LinuxWindows::close(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  if (Win* band = w->overlay ? w->overlay->band() : nullptr) gtk_widget_destroy(band->window);
  gtk_widget_destroy(w->window);
  return {};
}

bool LinuxWindows::is_visible(const std::string& label) const {
  Win* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

std::uint64_t LinuxWindows::native_id(const std::string& label) const {
  Win* w = find(label);
  if (!w) return 0;
  GdkWindow* gdkwin = gtk_widget_get_window(w->window);
  return gdkwin ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdkwin)) : 0;
}

// Every restack makes the compositor repaint what the overlays cover, so an overlay is raised
// only when another window is above it; raised in turn, the overlays keep their order.
void LinuxWindows::raise_to_top(std::uint64_t native_id) {
  if (native_id == 0) return;
  Display* dpy = thread_display();
  if (!dpy) return;
  const auto [xids, band_xid] = handover_.stacking.overlays_and_band(native_id);
  std::vector<::Window> ours(xids.begin(), xids.end());
  const auto band = static_cast<::Window>(band_xid);
  // The overlay's band window stays right below it, and the spotlight below them, above every
  // other window.
  const auto spot = static_cast<::Window>(handover_.stacking.spotlight());
  std::vector<::Window> wins;
  for (::Window w : {spot, band, static_cast<::Window>(native_id)}) {
    if (w != 0) wins.push_back(w);
  }
  if (!covered(dpy, wins, ours)) return;
  XRaiseWindow(dpy, static_cast<::Window>(native_id));
  ::Window above = static_cast<::Window>(native_id);
  for (::Window w : {band, spot}) {
    if (w == 0) continue;
    XWindowChanges below{};
    below.sibling = above;
    below.stack_mode = Below;
    XConfigureWindow(dpy, w, CWSibling | CWStackMode, &below);
    above = w;
  }
  XFlush(dpy);
}

void LinuxWindows::set_default_icon(const WindowIcon& icon) {
  if (!have_display_ || icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

void LinuxWindows::set_event_handler(std::function<void(WindowEvent&)> handler) { handler_ = std::move(handler); }

void LinuxWindows::window_event(const std::string& label, WindowEventKind kind, bool* prevent) {
  if (!handler_) return;
  WindowEvent ev{kind, label, prevent};
  handler_(ev);
}

void LinuxWindows::forget(Win* win) {
  if (win->overlay) win->overlay->forget();
  // A view made related to this one can no longer share its process.
  if (!win->shares_process) views_.reload_waiting();
  g_signal_handlers_disconnect_by_data(win->ucm, win);
  g_object_unref(win->ucm);
  handover_.stacking.remove(win->label);
  if (spot_around_ == win) spot_around_ = nullptr;
  wins_.erase(win->label);
  bridge_.forget(win->label);
  delete win;
  sync_spotlight();
}

// The spotlight shows around the cursor of the overlay whose page wants it, while that overlay is
// on screen.
void LinuxWindows::sync_spotlight() {
  Win* lit = nullptr;
  for (auto& [label, w] : wins_) {
    if (w->overlay && w->overlay->spot() && gtk_widget_get_mapped(w->window)) lit = w;
  }
  if (!overlays_can_show()) lit = nullptr;
  if (!lit) {
    handover_.stacking.set_spotlight(0);
    if (spotlight_) spotlight_->hide();
    return;
  }
  if (!spotlight_) spotlight_ = std::make_unique<Spotlight>();
  spot_around_ = lit;
  // Below the overlay's band too: the band is not shaded.
  Win* band = lit->overlay->band();
  Win* lowest = band && gtk_widget_get_realized(band->window) ? band : lit;
  spotlight_->show(lit->overlay->monitor(), gtk_widget_get_window(lowest->window), lit->overlay->at_x(),
                   lit->overlay->at_y());
  handover_.stacking.set_spotlight(GDK_WINDOW_XID(gtk_widget_get_window(spotlight_->window())));
}

// Whether the spotlight's hole follows this overlay's cursor: while it is shown around it and
// until it has faded out, or the cursor would walk into the shade.
bool LinuxWindows::spot_follows(const Win* w) const {
  return w == spot_around_ && spotlight_ && spotlight_->visible();
}

void LinuxWindows::move_spotlight(double x, double y) { spotlight_->move(x, y); }

bool LinuxWindows::overlay_cursor_on_screen() const {
  if (!overlays_can_show()) return false;
  for (const auto& [label, w] : wins_) {
    if (w->overlay && w->overlay->cursor_on_screen()) return true;
  }
  return false;
}

}  // namespace tw::platform::linux_impl
