// The compositing manager's paints, from damage to the root window (see screen_paints.hpp).
#include "platform/linux/screen_paints.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

namespace tw::platform::linux_impl {

namespace {

int damage_event_base = -1;
Damage root_damage = 0;

// The drawing of the root window (the compositing manager paints there, or on its overlay
// window, a child of the root whose drawing damages the root too).
GdkFilterReturn on_root_damage(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type != damage_event_base + XDamageNotify) return GDK_FILTER_CONTINUE;
  const auto* d = reinterpret_cast<const XDamageNotifyEvent*>(e);
  if (d->damage != root_damage) return GDK_FILTER_CONTINUE;
  // Emptied, the next drawing reports again.
  XDamageSubtract(d->display, root_damage, None, None);
  XFlush(d->display);
  static_cast<ScreenPaints*>(data)->painted(d->serial, g_get_monotonic_time() / 1000.0);
  return GDK_FILTER_REMOVE;
}

}  // namespace

ScreenPaints* ScreenPaints::on_display() {
  static ScreenPaints* paints = [] () -> ScreenPaints* {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    int error_base = 0;
    int major = 1, minor = 1;
    if (!XDamageQueryExtension(dpy, &damage_event_base, &error_base) || !XDamageQueryVersion(dpy, &major, &minor)) {
      return nullptr;
    }
    // Leaked on purpose: the filter holds it for the whole run.
    static ScreenPaints* self = nullptr;
    auto* made = new ScreenPaints(
        [dpy] { return NextRequest(dpy); },
        [] {
          // Below the frame clock's priority: the frame being drawn has gone to the server.
          g_idle_add(
              [](gpointer) -> gboolean {
                if (self) self->frames_sent();
                return G_SOURCE_REMOVE;
              },
              nullptr);
        },
        [] {
          g_timeout_add(
              static_cast<guint>(kQuietMs),
              [](gpointer) -> gboolean {
                if (self) self->quiet(g_get_monotonic_time() / 1000.0);
                return G_SOURCE_REMOVE;
              },
              nullptr);
        });
    self = made;
    gdk_window_add_filter(nullptr, on_root_damage, made);
    root_damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
    XFlush(dpy);
    return made;
  }();
  return paints;
}

std::uint64_t ScreenPaints::after_paints(Done done) {
  const std::uint64_t id = next_id_++;
  waits_.push_back(Wait{id, std::nullopt, std::nullopt, 0, std::move(done)});
  if (post_sent_ && !std::exchange(sent_posted_, true)) post_sent_();
  return id;
}

void ScreenPaints::cancel(std::uint64_t id) {
  std::erase_if(waits_, [id](const Wait& w) { return w.id == id; });
}

void ScreenPaints::frames_sent() {
  sent_posted_ = false;
  const unsigned long from = next_serial_();
  for (Wait& w : waits_) {
    if (!w.from) w.from = from;
  }
}

void ScreenPaints::painted(unsigned long serial, double now) {
  // Serials wrap around (32 bits on the wire): compared as a difference.
  const auto since = [serial](unsigned long from) { return static_cast<long>(serial - from) >= 0; };
  std::vector<Done> due;
  bool first = false;
  std::erase_if(waits_, [&](Wait& w) {
    if (!w.first) {
      w.first = now;
      first = true;
    }
    if (!w.from || !since(*w.from) || ++w.after < 2) return false;
    due.push_back(std::move(w.done));
    return true;
  });
  if (first && post_quiet_ && !std::exchange(quiet_posted_, true)) post_quiet_();
  run(std::move(due));
}

void ScreenPaints::quiet(double now) {
  quiet_posted_ = false;
  std::vector<Done> due;
  bool waiting = false;
  std::erase_if(waits_, [&](Wait& w) {
    if (!w.first) return false;
    if (!w.from || now - *w.first < kQuietMs) {
      waiting = true;
      return false;
    }
    due.push_back(std::move(w.done));
    return true;
  });
  if (waiting && post_quiet_) {
    quiet_posted_ = true;
    post_quiet_();
  }
  run(std::move(due));
}

// Each may start or cancel waits: run once the list is settled.
void ScreenPaints::run(std::vector<Done> due) {
  for (auto& done : due) done();
}

}  // namespace tw::platform::linux_impl
