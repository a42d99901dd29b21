// One overlay window following the pointer (see overlay_window.hpp): its place, the smoothed
// cursor, the hand-over to the pointer thread, the band window. Main thread.
#include "platform/linux/overlay_window.hpp"

#include "platform/linux/screen_shows.hpp"
#include "platform/linux/windows.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace tw::platform::linux_impl {

namespace {
// At the latest this long after its overlay's page loaded, the band's page loads.
constexpr guint kBandLoadMs = 2000;
// The screen is read back every kCursorLookMs after the frame that draws the decorated cursor
// went to its window, until it shows the cursor; after kCursorLooksFast looks (a compositing
// manager stopped or far behind), every kCursorLookSlowMs.
constexpr guint kCursorLookMs = 20;
constexpr int kCursorLooksFast = 100;
constexpr guint kCursorLookSlowMs = 250;
// Where nothing read back can tell (another overlay's cursor already on screen, faint art), the
// cursor counts as on screen this long after its frame went to the window: the compositing
// manager paints within a frame or two.
constexpr double kCursorPaintedMs = 120;
// The square read back around the decorated cursor, in physical pixels.
constexpr int kCursorLookSquare = 128;
// The square a page's window takes around what it draws (the bridge script's own size).
constexpr int kSquare = 256;
// A fade's steps, one a frame at 60 frames a second.
constexpr guint kFadeStepMs = 16;
// The longest fade a page may ask for.
constexpr double kFadeMaxMs = 5000;
}  // namespace

OverlayWindow::OverlayWindow(OverlayHost& host, Win& win, ViewRect monitor)
    : host_(host), win_(win), monitor_(monitor) {
  (void)fresh_page();
}

void OverlayWindow::connect_window() {
  g_signal_connect(win_.window, "map-event", G_CALLBACK(on_map_changed), this);
  g_signal_connect(win_.window, "unmap-event", G_CALLBACK(on_map_changed), this);
  configured_ = g_signal_connect(win_.window, "configure-event", G_CALLBACK(on_configured), this);
}

void OverlayWindow::view_made() {
  // The new view hears the next configure.
  quiet_view_configures(false);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(win_.view, &clear);
  g_signal_connect_after(win_.view, "draw", G_CALLBACK(on_view_drawn), this);
}

void OverlayWindow::forget() {
  host_.handover().carry.drop(this);
  if (wait_timer_) g_source_remove(wait_timer_);
  if (glide_timer_) g_source_remove(glide_timer_);
  if (cursor_timer_) g_source_remove(cursor_timer_);
  if (held_timer_) g_source_remove(held_timer_);
  if (quiet_idle_) g_source_remove(quiet_idle_);
  if (band_timer_) g_source_remove(band_timer_);
  fade_on(false);
  answer_fade(false);
  if (held_) cairo_surface_destroy(held_);
  held_ = nullptr;
  if (last_) cairo_surface_destroy(last_);
  if (spare_) cairo_surface_destroy(spare_);
  last_ = spare_ = nullptr;
  wait_timer_ = glide_timer_ = cursor_timer_ = held_timer_ = quiet_idle_ = band_timer_ = 0;
  if (band_) band_->overlay->band_of_ = nullptr;
  if (band_of_) band_of_->overlay->band_ = nullptr;
}

// ---------------------------------------------------------------- the page's reports

void OverlayWindow::page_report(const std::string& kind, const nlohmann::json& m, PageSink::Reply& reply) {
  if (kind == "view") {
    constexpr int kBad = std::numeric_limits<int>::min();
    auto num = [&](const char* key) {
      auto it = m.find(key);
      if (it == m.end() || !it->is_number()) return kBad;
      const double v = it->get<double>();
      return std::abs(v) < 1e8 ? static_cast<int>(std::lround(v)) : kBad;
    };
    auto f = m.find("follow");
    const bool follow = f != m.end() && f->is_boolean() && f->get<bool>();
    ViewRect want{num("x"), num("y"), num("w"), num("h")};
    const int stamp = num("stamp");
    // A square centred on the pointer may reach past the monitor's edges, by less than itself.
    const int min_x = -want.w, min_y = -want.h;
    if ((f != m.end() && !f->is_boolean()) || want.x < min_x || want.y < min_y || want.x > monitor_.w ||
        want.y > monitor_.h || want.w < 1 || want.h < 1 || stamp < 0) {
      reply.error("malformed view request");
      return;
    }
    std::optional<FollowRule> rule;
    if (follow) {
      // The corner's offset from the pointer; a square centred on it unless said.
      rule = FollowRule{m.contains("ox") ? num("ox") : want.w / 2, m.contains("oy") ? num("oy") : want.h / 2};
      if (rule->ox < 0 || rule->ox > want.w || rule->oy < 0 || rule->oy > want.h) {
        reply.error("malformed view request");
        return;
      }
    }
    apply(place_.request(want, static_cast<std::uint32_t>(stamp), rule));
    reply.ok("null");
    return;
  }
  if (kind == "cursor") {
    auto shown = m.find("shown");
    auto stamp = m.find("stamp");
    if (shown == m.end() || !shown->is_boolean() || stamp == m.end() || !stamp->is_number_unsigned()) {
      reply.error("malformed cursor report");
      return;
    }
    apply(place_.cursor(shown->get<bool>(), static_cast<std::uint32_t>(stamp->get<std::uint64_t>() & 0xffffff)));
    // A frame without the cursor that came before this report may have been taken for a blank one
    // (overlay_frames.cpp): the view puts up what it has again.
    if (!shown->get<bool>() && stood_in_) gtk_widget_queue_draw(GTK_WIDGET(win_.view));
    reply.ok("null");
    return;
  }
  if (kind == "spotlight") {
    auto on = m.find("on");
    if (on == m.end() || !on->is_boolean()) {
      reply.error("malformed spotlight report");
      return;
    }
    spot_ = on->get<bool>();
    host_.sync_spotlight();
    reply.ok("null");
    return;
  }
  if (kind == "motion") {
    auto lerp = m.find("lerp");
    auto still = m.find("still");
    if (lerp == m.end() || !lerp->is_number() || still == m.end() || !still->is_boolean() ||
        !std::isfinite(lerp->get<double>())) {
      reply.error("malformed motion report");
      return;
    }
    glide_.page(lerp->get<double>(), still->get<bool>());
    reply.ok("null");
    // A page no longer still takes every position again from now on.
    post_position(g_get_monotonic_time() / 1000.0);
    return;
  }
}

void OverlayWindow::page_loaded() {
  fade_now(1);
  apply(fresh_page());
  glide_.forget();
  if (band_ && band_->overlay->deferred_ && !band_timer_) {
    band_timer_ = g_timeout_add(kBandLoadMs, on_band_timeout, this);
  }
}

void OverlayWindow::page_gone() {
  fade_now(1);
  take_back();
  apply(place_.page_gone());
  spot_ = false;
}

// ---------------------------------------------------------------- the window's fade

// The compositing manager applies the window's opacity to what the window holds: a step costs it
// a paint of the window's square, and the page nothing. (GTK would paint the whole window again
// with the alpha for a widget's opacity on an RGBA toplevel.)
void OverlayWindow::page_fade(const nlohmann::json& m, std::unique_ptr<PageSink::Reply> reply) {
  auto on = m.find("on");
  auto ms = m.find("ms");
  if (on == m.end() || !on->is_boolean() || ms == m.end() || !ms->is_number() || !std::isfinite(ms->get<double>()) ||
      ms->get<double>() < 0 || ms->get<double>() > kFadeMaxMs) {
    reply->error("malformed fade request");
    return;
  }
  answer_fade(false);
  const double to = on->get<bool>() ? 1 : 0;
  if (ms->get<double>() == 0) {
    fade_now(to);
    reply->ok("true");
    return;
  }
  fade_.start(to, ms->get<double>(), g_get_monotonic_time() / 1000.0);
  fade_reply_ = std::move(reply);
  fade_on(fade_step());
  // Fading in, what the window holds is on screen from now on.
  if (to > 0) faded(false);
}

// Shown or hidden at once; a fade under way ends there.
void OverlayWindow::fade_now(double to) {
  fade_on(false);
  answer_fade(false);
  fade_.set(to);
  (void)fade_step();
  faded(to == 0);
}

void OverlayWindow::faded(bool out) {
  if (faded_out_ == out) return;
  faded_out_ = out;
  sync_cursor_on_screen();
}

// Whether the timer steps this window's fade.
void OverlayWindow::fade_on(bool on) {
  std::erase(fading_, this);
  if (on) fading_.push_back(this);
  if (fading_.empty() && fade_timer_) {
    g_source_remove(fade_timer_);
    fade_timer_ = 0;
  } else if (!fading_.empty() && !fade_timer_) {
    fade_timer_ = g_timeout_add(kFadeStepMs, on_fade_step, nullptr);
  }
}

// Sets the opacity the fade has reached; false once it has ended.
bool OverlayWindow::fade_step() {
  const double now = g_get_monotonic_time() / 1000.0;
  const double v = fade_.at(now);
  GdkWindow* gdkwin = gtk_widget_get_window(win_.window);
  if (gdkwin && v != opacity_) {
    opacity_ = v;
    gdk_window_set_opacity(gdkwin, v);
    gdk_display_flush(gdk_window_get_display(gdkwin));
  }
  if (!fade_.done(now)) return true;
  if (fade_.target() == 0) faded(true);
  answer_fade(true);
  return false;
}

void OverlayWindow::answer_fade(bool done) {
  if (auto r = std::exchange(fade_reply_, nullptr)) r->ok(done ? "true" : "false");
}

gboolean OverlayWindow::on_fade_step(gpointer) {
  // A fade that ends answers its page and leaves the list.
  std::erase_if(fading_, [](OverlayWindow* w) { return !w->fade_step(); });
  if (!fading_.empty()) return G_SOURCE_CONTINUE;
  fade_timer_ = 0;
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- the monitor

void OverlayWindow::set_origin(int x, int y) {
  if (monitor_.x != x || monitor_.y != y) quiet_view_configures(false);
  monitor_.x = x;
  monitor_.y = y;
  move_overlay(place_.shown());
}

bool OverlayWindow::set_size(int w, int h) {
  // The monitor's size again is no change: the window keeps the part its page asked for (a
  // fresh page's square, not blank frames of the whole monitor while the page loads).
  if (w == monitor_.w && h == monitor_.h) return false;
  monitor_.w = w;
  monitor_.h = h;
  // The page is told the new size with its next events and fits the window again.
  apply(place_.resized(monitor_.w, monitor_.h));
  return true;
}

// The web view looks up its toplevel's monitor on every ConfigureNotify: two round trips to the
// server for each step of a window that follows the pointer. An overlay stays on its monitor, so
// the other listeners to its configures hear only the first one after it was made, after its view
// was made again or its monitor changed.
void OverlayWindow::quiet_view_configures(bool quiet) {
  // A view made again took its old listeners with it.
  for (gulong id : quieted_) {
    if (g_signal_handler_is_connected(win_.window, id)) g_signal_handler_unblock(win_.window, id);
  }
  quieted_.clear();
  quiet_ = quiet;
  if (!quiet) return;
  const guint signal = g_signal_lookup("configure-event", GTK_TYPE_WIDGET);
  const auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  g_signal_handler_block(win_.window, configured_);
  while (gulong id = g_signal_handler_find(win_.window, unblocked, signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(win_.window, id);
    quieted_.push_back(id);
  }
  g_signal_handler_unblock(win_.window, configured_);
}

// ---------------------------------------------------------------- positions

void OverlayWindow::listen_positions(std::vector<std::uint64_t> ids) {
  cursor_ids_ = std::move(ids);
  cursor_listened_ = true;
}

void OverlayWindow::glide_to(double x, double y, double now) {
  glide_.target(x, y, now);
  if (glide_.step_due(now)) glide_.step(now);
}

void OverlayWindow::show_glide() {
  if (glide_.has()) pointer_at(glide_.x(), glide_.y());
}

// Queues the position the page of an overlay whose cursor is smoothed here must see now, if any:
// before the first other event queued for it, replacing one not yet taken. With the queue's lock.
bool OverlayWindow::queue_position(std::deque<PendingEvent>& queue, double now) {
  if (!glide_.enabled() || !cursor_listened_ || carried_) return false;
  auto first_other = [&] {
    return std::find_if(queue.begin(), queue.end(),
                        [&](const PendingEvent& p) { return p.window == win_.label && p.event != "qlo:cursor"; });
  };
  const bool before_event = first_other() != queue.end();
  auto send = glide_.due(now, place_.following(), before_event);
  if (send == CursorGlide::Send::nothing) return false;
  auto made = std::find_if(queue.begin(), queue.end(), [&](const PendingEvent& p) {
    return p.made != CursorGlide::Send::nothing && p.window == win_.label;
  });
  if (made != queue.end()) {
    // One not yet taken that moves the page stays one that does.
    if (made->made == CursorGlide::Send::plain) send = CursorGlide::Send::plain;
    queue.erase(made);
  }
  nlohmann::json p{{"x", glide_.target_x()}, {"y", glide_.target_y()}, {"gx", glide_.x()}, {"gy", glide_.y()}};
  if (send == CursorGlide::Send::glide) p["glide"] = true;
  queue.insert(first_other(), PendingEvent{win_.label, "qlo:cursor", p.dump(), cursor_ids_, send});
  glide_.sent(send);
  // The page says again whether it is still once it has taken the other event.
  if (before_event) glide_.unstill();
  return true;
}

// Steps come with the positions as they arrive, at most one a frame; this timer steps the
// cursor on while it catches up with a pointer that stopped. Positions of a steady motion come
// 16 or 24 ms apart (the pointer is sampled every 8 ms): the first timed step waits two frames,
// or it would come between them and pin the cursor to the pointer for a frame.
void OverlayWindow::arm_glide(bool timed) {
  if (glide_timer_) g_source_remove(glide_timer_);
  glide_timer_ = 0;
  if (!glide_.settled()) {
    glide_timer_ = g_timeout_add(timed ? 17 : 34, on_glide_tick, this);
  } else if (glide_.page_waits() && glide_.enabled() && cursor_listened_) {
    // The page is told where the cursor rests.
    const double now = g_get_monotonic_time() / 1000.0;
    glide_timer_ = g_timeout_add(static_cast<guint>(std::clamp(glide_.rest_due() - now + 1, 1.0, 200.0)),
                                 on_glide_tick, this);
  }
}

void OverlayWindow::glide_tick() {
  take_back();
  const double now = g_get_monotonic_time() / 1000.0;
  if (!glide_.enabled() || !glide_.has()) return;
  if (glide_.step_due(now)) glide_.step(now);
  pointer_at(glide_.x(), glide_.y());
  post_position(now);
  arm_glide(true);
}

// Queues what the page must see now and has it delivered.
void OverlayWindow::post_position(double now) {
  PageEvents& events = host_.handover().events;
  const bool post = events.locked([&](PageEvents::State& s) {
    return queue_position(s.queue, now) && !std::exchange(s.drain_posted, true);
  });
  if (post) events.post_drain();
}

// A new position of an overlay's decorated cursor: a window that follows it moves, and so does
// the spotlight's hole around it.
void OverlayWindow::pointer_at(double x, double y) {
  take_back();
  at_x_ = x;
  at_y_ = y;
  apply(place_.pointer(x, y));
  if (host_.spot_follows(&win_)) host_.move_spotlight(x, y);
}

// ---------------------------------------------------------------- carried by the pointer thread

// Hands the window to the thread that delivers positions while it follows the cursor by its rule:
// nothing waiting on a frame, no spotlight around it, no event queued for the page. A still
// page then draws nothing until the cursor rests; one that is not still (companions, a trail, a
// skin's motions) is sent each step of the cursor from that thread as its window moves, so the
// window keeps pace with the pointer whatever the main thread and the page's frames cost.
// Nor does a new offset's frame still awaited (a page growing its window for what it draws): the
// window follows by the old rule meanwhile, and the main thread takes it back only to put that
// frame in with its move (`drawn`). Moved from here, it would move only as often as the main
// thread drains, which is seldom while the page draws at the new size (gaps of 200 ms on busy
// cores).
// The wait for the compositing manager to paint a cursor just drawn does not hold it back: the
// carried place cannot change whether the cursor is drawn, so that wait ends the same either
// way, and each crossing to another monitor would otherwise move the window from the main
// thread for its first eighth of a second. Nor does a batch the page has not taken yet, or the
// position queued behind it (the carrying thread replaces it as this thread would): a still
// page's glide moves nothing there, and whatever else the page answers comes as a message, which
// takes the window back first. Waiting for the page's answer kept the window on the busy main
// thread for the first moves after every rest (up to a tenth of a second on busy cores).
void OverlayWindow::carry() {
  CarrySlot& slot = host_.handover().carry;
  if (slot.busy() || !gtk_widget_get_mapped(win_.window)) return;
  if (!glide_.carried() || !place_.rule_alone()) return;
  if (spot_ || host_.spot_follows(&win_) || wait_timer_) return;
  // A picture held across a resize moves with the window as any frame does; only the resize must
  // have gone out first (GTK makes it at its next layout). As the window grows for what a look
  // that is never still draws, the main thread would otherwise move it until the page has drawn
  // at the new size, 100-600 ms on busy cores, only as often as it drains.
  if (held_) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(win_.window), &w, &h);
    if (w != place_.shown().w + 1 || h != place_.shown().h) return;
  }
  const bool tells_page = !glide_.still();
  if (host_.page_busy(win_.label)) return;
  // Moves made elsewhere must not wake GTK.
  if (!gtk_hears_moves(false)) return;
  if (glide_timer_) g_source_remove(glide_timer_);
  glide_timer_ = 0;
  carried_ = true;
  slot.hand(Carry{
      .overlay = this,
      .label = win_.label,
      .xid = GDK_WINDOW_XID(gtk_widget_get_window(win_.window)),
      .mon_x = monitor_.x,
      .mon_y = monitor_.y,
      .scale = host_.handover().scale.load(),
      .glide = glide_,
      .place = place_,
      .next = g_get_monotonic_time() / 1000.0 + 34,
      .tells_page = tells_page,
      .ids = cursor_ids_,
  });
}

// Whether GTK's connection selects the window's structure events (its moves among them). Each
// change is a round trip on GTK's connection, before and after: moves sent on another connection
// before it reach the server before any of GDK's that follow, and GDK's before it before any of
// the other connection's that follow.
//
// The server reads its clients in turns, so the round trip only makes it likely that a move
// flushed on the other connection was read first. `moved`, where the carrying thread last moved
// the window, makes it sure: the window (override-redirect, a child of the root) is looked at
// until it stands there, 64 times at most (the first look finds it there nearly always). Read
// late, under the hold for a frame (hold_server), that move would land after the frame: the new
// frame at the old place, the whole art off by the change of offset, until the next move.
bool OverlayWindow::gtk_hears_moves(bool on, std::optional<std::pair<int, int>> moved) {
  GdkWindow* gdkwin = gtk_widget_get_window(win_.window);
  Display* gdpy = GDK_WINDOW_XDISPLAY(gdkwin);
  const ::Window xid = GDK_WINDOW_XID(gdkwin);
  XWindowAttributes a{};
  bool known = XGetWindowAttributes(gdpy, xid, &a);
  // Not while this connection holds the server: it reads no other connection then.
  for (int looks = 0; known && moved && !server_held_ && (a.x != moved->first || a.y != moved->second) && looks < 64;
       ++looks) {
    known = XGetWindowAttributes(gdpy, xid, &a);
  }
  if (known) {
    XSelectInput(gdpy, xid, on ? a.your_event_mask | StructureNotifyMask : a.your_event_mask & ~StructureNotifyMask);
  }
  XSync(gdpy, False);
  return known;
}

// Takes the window back on the main thread: its cursor and place as the carrying thread left
// them, GTK hearing its moves again, and GTK's idea of where it stands brought up to date.
void OverlayWindow::take_back() {
  if (!carried_) return;
  carried_ = false;
  std::optional<Carry> c = host_.handover().carry.take(this);
  if (!c) return;
  glide_ = c->glide;
  place_ = c->place;
  if (glide_.has()) {
    at_x_ = glide_.x();
    at_y_ = glide_.y();
  }
  if (!gtk_widget_get_window(win_.window)) return;
  (void)gtk_hears_moves(true, c->moved);
  move_overlay(place_.shown());
  arm_glide(true);
}

// ---------------------------------------------------------------- the window's place

// The window is one column wider than the part of the monitor it covers: the page numbers its
// frames there.
void OverlayWindow::apply(OverlayPlace::Step step) {
  take_back();
  if (step.place) {
    // A move that comes with the frame being drawn shows that frame at a new place. The server
    // is held from the move until the frame is in the window: the compositing manager cannot
    // paint in between, the new place with the old frame (the whole art off by the change of
    // offset) or the new frame at the old place.
    if (drawing_) hold_server();
    move_overlay(*step.place);
  }
  // A new offset's frame is awaited however long it takes (OverlayPlace::timeout).
  const bool times_out = place_.waiting() && !place_.awaits_new_offset();
  if (times_out && !wait_timer_) {
    wait_timer_ = g_timeout_add(1000, on_wait_timeout, this);
  } else if (!times_out && wait_timer_) {
    g_source_remove(wait_timer_);
    wait_timer_ = 0;
  }
  if (step.cursor_changed) sync_cursor_on_screen();
}

// The cursor counts as on screen once the screen shows the frame drawing it, unless the window has
// faded out: what it holds then shows nowhere.
void OverlayWindow::sync_cursor_on_screen() {
  if (place_.cursor_drawn() && !faded_out_) {
    if (!cursor_timer_ && !cursor_on_screen_) {
      cursor_looks_ = 0;
      looked_.clear();
      cursor_since_ = g_get_monotonic_time() / 1000.0;
      cursor_timer_ = g_timeout_add(kCursorLookMs, on_cursor_painted, this);
    }
    return;
  }
  if (cursor_timer_) {
    g_source_remove(cursor_timer_);
    cursor_timer_ = 0;
  }
  looked_ = {};
  if (std::exchange(cursor_on_screen_, false)) host_.overlays_shown_changed();
}

// Whether the screen shows the frame that the window holds, read back in a square around the
// decorated cursor: the window's pixels against the screen's at the same places. Two small reads
// on GDK's connection, only while the cursor waits to count as on screen.
Shown OverlayWindow::screen_shows_cursor() {
  GdkWindow* gdkwin = gtk_widget_get_window(win_.window);
  // A window on its way in or out shows its pixels mixed with what lies below.
  if (!gdkwin || !gtk_widget_get_mapped(win_.window) || opacity_ < 1) return Shown::not_yet;
  GdkDisplay* display = gdk_window_get_display(gdkwin);
  Display* dpy = GDK_WINDOW_XDISPLAY(gdkwin);
  const ::Window xid = GDK_WINDOW_XID(gdkwin);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, xid, &a) || a.map_state != IsViewable) {
    gdk_x11_display_error_trap_pop_ignored(display);
    return Shown::not_yet;
  }
  const int scale = std::max(1, host_.handover().scale.load());
  // The cursor's place in the window; a carried window keeps it where its rule put it when handed
  // over.
  const double wx = carried_ ? place_.shown().x : (a.x / static_cast<double>(scale)) - monitor_.x;
  const double wy = carried_ ? place_.shown().y : (a.y / static_cast<double>(scale)) - monitor_.y;
  const int cx = static_cast<int>(std::lround((at_x_ - wx) * scale));
  const int cy = static_cast<int>(std::lround((at_y_ - wy) * scale));
  // Within the window less its numbering column, and within the screen (the server reads no
  // window past its edges).
  const int x0 = std::max({cx - kCursorLookSquare / 2, 0, -a.x});
  const int y0 = std::max({cy - kCursorLookSquare / 2, 0, -a.y});
  const int x1 = std::min({cx + kCursorLookSquare / 2, a.width - scale, DisplayWidth(dpy, DefaultScreen(dpy)) - a.x});
  const int y1 = std::min({cy + kCursorLookSquare / 2, a.height, DisplayHeight(dpy, DefaultScreen(dpy)) - a.y});
  if (x1 <= x0 || y1 <= y0) {
    gdk_x11_display_error_trap_pop_ignored(display);
    return Shown::unknown;
  }
  const auto w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
  XImage* held = XGetImage(dpy, xid, x0, y0, w, h, AllPlanes, ZPixmap);
  XImage* painted = XGetImage(dpy, DefaultRootWindow(dpy), a.x + x0, a.y + y0, w, h, AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  Shown answer = Shown::not_yet;
  // Pixels as 8 bits a channel (a 32-bit window and a 24-bit screen).
  auto standard = [](const XImage* im) {
    return im && im->red_mask == 0xff0000 && im->green_mask == 0xff00 && im->blue_mask == 0xff;
  };
  if (standard(held) && standard(painted) && held->depth == 32) {
    std::vector<std::uint32_t> own, seen;
    own.reserve(static_cast<std::size_t>(w) * h);
    seen.reserve(own.capacity());
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        own.push_back(static_cast<std::uint32_t>(XGetPixel(held, static_cast<int>(x), static_cast<int>(y))));
        seen.push_back(static_cast<std::uint32_t>(XGetPixel(painted, static_cast<int>(x), static_cast<int>(y))));
      }
    }
    // The window's last read counts where it covered the same part of the screen.
    const std::array<int, 4> box{a.x + x0, a.y + y0, x1 - x0, y1 - y0};
    std::span<const std::uint32_t> before;
    if (box == looked_box_) before = looked_;
    answer = screen_shows(own, seen, before);
    looked_ = std::move(own);
    looked_box_ = box;
  } else if (held && painted) {
    answer = Shown::unknown;
  }
  if (held) XDestroyImage(held);
  if (painted) XDestroyImage(painted);
  return answer;
}

// A fresh page's window starts as the page's square at the monitor's corner: its first frames
// cost a square's, not a whole monitor's, and the page asks for more when it draws more.
ViewRect OverlayWindow::first_place(int monitor_w, int monitor_h) {
  return {0, 0, std::min(kSquare, monitor_w), std::min(kSquare, monitor_h)};
}

OverlayPlace::Step OverlayWindow::fresh_page() {
  take_back();
  const OverlayPlace::Step loaded = place_.loaded(monitor_.w, monitor_.h);
  OverlayPlace::Step step = place_.request(first_place(monitor_.w, monitor_.h), 0, std::nullopt);
  if (!step.place) step.place = loaded.place;
  step.cursor_changed = step.cursor_changed || loaded.cursor_changed;
  return step;
}

void OverlayWindow::move_overlay(ViewRect at) {
  const int x = monitor_.x + at.x, y = monitor_.y + at.y;
  GdkWindow* gdkwin = gtk_widget_get_window(win_.window);
  int cur_w = 0, cur_h = 0;
  gtk_window_get_size(GTK_WINDOW(win_.window), &cur_w, &cur_h);
  if (gdkwin && gtk_widget_get_mapped(win_.window) && (cur_w != at.w + 1 || cur_h != at.h)) hold_picture(cur_w, cur_h);
  gtk_window_move(GTK_WINDOW(win_.window), x, y);
  // Now, with the frame being drawn, not at the next layout pass. A mapped window has already
  // been moved: a second request to the same place would be one more for the server.
  int gx = x, gy = y;
  if (gdkwin) gdk_window_get_position(gdkwin, &gx, &gy);
  if (gdkwin && (gx != x || gy != y)) gdk_window_move(gdkwin, x, y);
  asked_ = {at.w + 1, at.h};
  if (cur_w != at.w + 1 || cur_h != at.h) {
    gtk_widget_set_size_request(win_.window, at.w + 1, at.h);
    gtk_window_resize(GTK_WINDOW(win_.window), at.w + 1, at.h);
  }
}

// Held on GTK's connection until the frame being drawn has gone to the window: released as the
// window's frame clock ends its paint (the frame's copy to the window is part of the paint), and
// in any case by an idle of high priority right after. Nothing the main thread does meanwhile
// talks to the server on another connection.
void OverlayWindow::hold_server() {
  if (server_held_) return;
  GdkWindow* gdkwin = gtk_widget_get_window(win_.window);
  GdkFrameClock* clock = gdkwin ? gdk_window_get_frame_clock(gdkwin) : nullptr;
  if (!clock) return;
  if (clock != painted_clock_) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    painted_clock_ = clock;
  }
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XGrabServer(dpy);
  server_held_ = true;
  g_idle_add_full(G_PRIORITY_HIGH, on_release_server, nullptr, nullptr);
}

void OverlayWindow::release_server() {
  if (!server_held_) return;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XUngrabServer(dpy);
  XFlush(dpy);
  server_held_ = false;
}

void OverlayWindow::on_after_paint(GdkFrameClock*, gpointer) { release_server(); }

gboolean OverlayWindow::on_release_server(gpointer) {
  release_server();
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- the band window

void OverlayWindow::link_band(Win* band) {
  band_ = band;
  band->overlay->band_of_ = &win_;
}

void OverlayWindow::load_band() {
  if (band_timer_) g_source_remove(band_timer_);
  band_timer_ = 0;
  if (!band_ || !band_->overlay->deferred_) return;
  band_->overlay->deferred_ = false;
  webkit_web_view_load_uri(band_->view, band_->uri.c_str());
}

// Showing a window raises it: the band's goes back right below its overlay's.
void OverlayWindow::stack_band() {
  if (!band_ || !gtk_widget_get_realized(win_.window) || !gtk_widget_get_realized(band_->window)) return;
  gdk_window_restack(gtk_widget_get_window(band_->window), gtk_widget_get_window(win_.window), FALSE);
}

// ---------------------------------------------------------------- signals and timers

gboolean OverlayWindow::on_map_changed(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->take_back();
  self->apply(self->place_.visible(event->type == GDK_MAP));
  self->host_.sync_spotlight();
  return FALSE;
}

// The listeners hear this configure first (one connected after this handler too): they are
// quieted once it has been handled.
gboolean OverlayWindow::on_configured(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  if (!self->quiet_ && !self->quiet_idle_) self->quiet_idle_ = g_idle_add(on_quiet_idle, self);
  return FALSE;
}

gboolean OverlayWindow::on_quiet_idle(gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->quiet_idle_ = 0;
  if (!self->quiet_) self->quiet_view_configures();
  return G_SOURCE_REMOVE;
}

gboolean OverlayWindow::on_wait_timeout(gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->wait_timer_ = 0;
  // The page's frame never came (its process is gone or stalled): the window goes where the
  // page last asked.
  self->apply(self->place_.timeout());
  return G_SOURCE_REMOVE;
}

gboolean OverlayWindow::on_glide_tick(gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->glide_timer_ = 0;
  self->glide_tick();
  return G_SOURCE_REMOVE;
}

// May come while the window is carried: its place as handed over still says whether the cursor
// is drawn (a carried window gives itself back before that could change).
// The screen is read only while the real pointer waits for this cursor: with another overlay's
// cursor on screen (a crossing between monitors, where this window fades in as the other fades
// out) the pointer is hidden already, and the fade would mix what the reads compare.
gboolean OverlayWindow::on_cursor_painted(gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->cursor_timer_ = 0;
  if (!self->place_.cursor_drawn() || self->faded_out_ || self->cursor_on_screen_) return G_SOURCE_REMOVE;
  const bool guess = g_get_monotonic_time() / 1000.0 - self->cursor_since_ >= kCursorPaintedMs;
  const Shown shown = self->host_.overlay_cursor_shown() ? Shown::unknown : self->screen_shows_cursor();
  if (shown == Shown::yes || (shown == Shown::unknown && guess)) {
    self->cursor_on_screen_ = true;
    self->looked_ = {};
    self->load_band();
    self->host_.overlays_shown_changed();
    return G_SOURCE_REMOVE;
  }
  const guint next = ++self->cursor_looks_ < kCursorLooksFast ? kCursorLookMs : kCursorLookSlowMs;
  self->cursor_timer_ = g_timeout_add(next, on_cursor_painted, self);
  return G_SOURCE_REMOVE;
}

gboolean OverlayWindow::on_band_timeout(gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->band_timer_ = 0;
  self->load_band();
  return G_SOURCE_REMOVE;
}

}  // namespace tw::platform::linux_impl
