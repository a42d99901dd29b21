// The data that crosses threads (see handover.hpp). The carried cursor's stepping runs here on
// the thread that delivers positions, on that thread's own X connection.
#include "platform/linux/handover.hpp"

#include "platform/linux/internal.hpp"

#include <X11/Xlib.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tw::platform::linux_impl {

std::optional<std::pair<double, double>> point_of(const std::string& payload) {
  auto xy = nlohmann::json::parse(payload, nullptr, false);
  if (!xy.is_object()) return std::nullopt;
  auto x = xy.find("x"), y = xy.find("y");
  if (x == xy.end() || y == xy.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return std::make_pair(x->get<double>(), y->get<double>());
}

// ---------------------------------------------------------------- page events

void PageEvents::push(PendingEvent e) {
  std::lock_guard lock(mu_);
  if (e.event == "qlo:cursor") {
    for (auto it = state_.queue.begin(); it != state_.queue.end(); ++it) {
      if (it->event == e.event && it->window == e.window && it->made == e.made) {
        state_.queue.erase(it);
        break;
      }
    }
  }
  state_.queue.push_back(std::move(e));
  if (!state_.drain_posted) {
    state_.drain_posted = true;
    post_drain_();
  }
}

void PageEvents::wake() {
  std::lock_guard lock(mu_);
  if (!state_.drain_posted) {
    state_.drain_posted = true;
    post_drain_();
  }
}

// ---------------------------------------------------------------- the carried cursor

bool CarrySlot::x_move(unsigned long xid, int x, int y) {
  Display* dpy = thread_display();
  if (!dpy) return false;
  XMoveWindow(dpy, xid, x, y);
  XFlush(dpy);
  return true;
}

double CarrySlot::monotonic_ms() { return g_get_monotonic_time() / 1000.0; }

void CarrySlot::hand(Carry c) {
  std::lock_guard lock(mu_);
  carry_ = std::move(c);
  carrying_.store(true, std::memory_order_release);
}

std::optional<Carry> CarrySlot::take(const OverlayWindow* overlay) {
  std::lock_guard lock(mu_);
  if (!carry_ || carry_->overlay != overlay) return std::nullopt;
  std::optional<Carry> c = std::move(carry_);
  carry_.reset();
  carrying_.store(false, std::memory_order_release);
  return c;
}

void CarrySlot::drop(const OverlayWindow* overlay) {
  if (!busy()) return;
  std::lock_guard lock(mu_);
  if (carry_ && carry_->overlay == overlay) {
    carry_.reset();
    carrying_.store(false, std::memory_order_release);
  }
}

OverlayWindow* CarrySlot::wanted_back() {
  if (!busy()) return nullptr;
  std::lock_guard carry_lock(mu_);
  return events_.locked([&](PageEvents::State& s) -> OverlayWindow* {
    // Positions made for its page are no reason: while it is carried only this slot makes them,
    // and the main thread hands a window over with one queued only as a position it made.
    if (carry_ && (carry_->returning || std::ranges::any_of(s.queue, [&](const PendingEvent& p) {
                     return p.window == carry_->label && p.made == CursorGlide::Send::nothing;
                   }))) {
      return carry_->overlay;
    }
    return nullptr;
  });
}

bool CarrySlot::position(const std::string& window, const std::string& payload) {
  if (!busy()) return false;
  std::lock_guard lock(mu_);
  if (!carry_ || carry_->label != window) return false;
  // Handed back at a rest the main thread has not taken yet: the pointer moved on, so the window
  // keeps moving here until the main thread takes it for what else waits for the page.
  if (carry_->returning && !carry_->rested) return false;
  auto p = point_of(payload);
  if (!p) return false;
  carry_->returning = carry_->rested = false;
  const double now = now_();
  carry_->glide.target(p->first, p->second, now);
  if (carry_->glide.step_due(now)) carry_->glide.step(now);
  // Steady motion brings positions 16 or 24 ms apart: the first step of its own waits two frames.
  carry_->next = now + 34;
  if (move(*carry_)) {
    (void)tell_page(*carry_, now);
    return true;
  }
  give_back(*carry_);
  return false;  // the main thread takes the window back with this position
}

// A page that is not still is sent the cursor's step the window just took: it draws its
// companions, trail and motions by it, while its window moves without waiting for it.
// A still page is sent what the main thread would send it (OverlayWindow::queue_position): that
// the pointer moves on, at the first step after a rest, and where the cursor rests once it has
// rested. The window stays here either way: the first move after a rest never waits for the
// main thread. False when another event for the page waits: the position must go before it, and
// the main thread, which takes the window back for that event, puts it there.
bool CarrySlot::tell_page(Carry& c, double now) {
  nlohmann::json p{{"x", c.glide.target_x()}, {"y", c.glide.target_y()}, {"gx", c.glide.x()}, {"gy", c.glide.y()}};
  if (c.tells_page) {
    c.glide.sent(kCarried);
    events_.push(PendingEvent{c.label, "qlo:cursor", p.dump(), c.ids, kCarried});
    return true;
  }
  CursorGlide::Send send = c.glide.due(now, true, false);
  if (send == CursorGlide::Send::nothing) return true;
  const bool told = events_.locked([&](PageEvents::State& s) {
    if (std::ranges::any_of(s.queue, [&](const PendingEvent& e) {
          return e.window == c.label && e.made == CursorGlide::Send::nothing;
        })) {
      return false;
    }
    auto made = std::ranges::find_if(s.queue, [&](const PendingEvent& e) {
      return e.window == c.label && e.made != CursorGlide::Send::nothing;
    });
    if (made != s.queue.end()) {
      // One not yet taken that moves the page stays one that does.
      if (made->made == CursorGlide::Send::plain) send = CursorGlide::Send::plain;
      s.queue.erase(made);
    }
    if (send == CursorGlide::Send::glide) p["glide"] = true;
    s.queue.push_back(PendingEvent{c.label, "qlo:cursor", p.dump(), c.ids, send});
    c.glide.sent(send);
    return true;
  });
  if (told) events_.wake();
  return told;
}

// Moves the window with the cursor; false when the place needs more than a move.
bool CarrySlot::move(Carry& c) {
  OverlayPlace next = c.place;
  const ViewRect was = next.shown();
  OverlayPlace::Step step = next.pointer(c.glide.x(), c.glide.y());
  // A new offset's frame still awaited leaves the window following by the old rule: it moves on
  // here until the main thread takes it back to put that frame in.
  if (step.cursor_changed || !next.following()) return false;
  if (!step.place) return true;
  if (step.place->w != was.w || step.place->h != was.h) return false;
  const std::pair to{(c.mon_x + step.place->x) * c.scale, (c.mon_y + step.place->y) * c.scale};
  if (!move_window_(c.xid, to.first, to.second)) return false;
  c.place = next;
  c.moved = to;
  return true;
}

// Hands the window back: the main thread takes it with the next event it drains.
void CarrySlot::give_back(Carry& c) {
  c.returning = true;
  events_.wake();
}

std::optional<double> CarrySlot::due() {
  if (!busy()) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!carry_ || carry_->returning) return std::nullopt;
  if (!carry_->glide.settled()) return carry_->next;
  if (carry_->glide.page_waits()) return carry_->glide.rest_due();
  return std::nullopt;
}

// The cursor catches up with a pointer that stopped; once it has rested a while the page is told
// where it rests, from here: the window stays carried.
void CarrySlot::tick() {
  std::lock_guard lock(mu_);
  if (!carry_ || carry_->returning) return;
  Carry& c = *carry_;
  const double now = now_();
  if (!c.glide.settled()) {
    if (now < c.next) return;
    if (c.glide.step_due(now)) c.glide.step(now);
    c.next = now + 17;
    if (!move(c)) give_back(c);
    else (void)tell_page(c, now);
    return;
  }
  if (c.glide.page_waits() && now >= c.glide.rest_due() && !tell_page(c, now)) {
    give_back(c);
    c.rested = true;
  }
}

// ---------------------------------------------------------------- stacking

void StackIds::add_overlay(const std::string& label, std::uint64_t xid) {
  std::lock_guard lock(mu_);
  overlays_[label] = xid;
}

void StackIds::pair_band(const std::string& overlay, const std::string& band) {
  std::lock_guard lock(mu_);
  bands_[overlays_[overlay]] = overlays_[band];
}

void StackIds::remove(const std::string& label) {
  std::lock_guard lock(mu_);
  if (auto it = overlays_.find(label); it != overlays_.end()) {
    bands_.erase(it->second);
    overlays_.erase(it);
  }
}

std::pair<std::vector<std::uint64_t>, std::uint64_t> StackIds::overlays_and_band(std::uint64_t overlay) {
  std::lock_guard lock(mu_);
  std::pair<std::vector<std::uint64_t>, std::uint64_t> out{{}, 0};
  for (const auto& [label, xid] : overlays_) out.first.push_back(xid);
  if (auto it = bands_.find(overlay); it != bands_.end()) out.second = it->second;
  return out;
}

}  // namespace tw::platform::linux_impl
