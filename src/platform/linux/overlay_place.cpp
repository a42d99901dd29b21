#include "platform/linux/overlay_place.hpp"

#include <algorithm>
#include <cmath>

namespace tw::platform::linux_impl {

bool stamp_reached(std::uint32_t a, std::uint32_t b) { return ((a - b) & 0xffffffu) < 0x800000u; }

OverlayPlace::Step OverlayPlace::loaded(int monitor_w, int monitor_h) {
  mon_w_ = std::max(1, monitor_w);
  mon_h_ = std::max(1, monitor_h);
  pending_.reset();
  following_ = false;
  pointer_.reset();
  drawn_.reset();
  loaded_ = true;
  cursor_shown_ = cursor_seen_ = false;
  return settle_cursor(place({0, 0, mon_w_, mon_h_}));
}

OverlayPlace::Step OverlayPlace::request(ViewRect want, std::uint32_t stamp, std::optional<FollowRule> follow) {
  want.w = std::min(want.w, mon_w_);
  want.h = std::min(want.h, mon_h_);
  pending_.reset();
  if (following_ && follow && follow->ox == rule_.ox && follow->oy == rule_.oy) {
    // Same corner, other size: the pixels at the corner stay where they are.
    return place({shown_.x, shown_.y, want.w, want.h});
  }
  pending_ = Pending{want, stamp, follow};
  // A following window follows on by its rule until the frame asked for is there: the first
  // drawn by a new offset or, as it stops, the first drawn for the page's last shift (the frame
  // on screen may be drawn for an older position). A window that stands still moves with that
  // frame; a request that keeps its corner applies at once.
  const bool keeps_corner = !following_ && want.x == shown_.x && want.y == shown_.y;
  if (keeps_corner || (drawn_ && stamp_reached(*drawn_, stamp))) return arrive();
  return {};
}

OverlayPlace::Step OverlayPlace::arrive() {
  const Pending p = *pending_;
  pending_.reset();
  if (!p.follow) {
    following_ = false;
    // Placed for the page's newest position; only a newer one moves it on.
    pointer_.reset();
    return place(p.at);
  }
  rule_ = *p.follow;
  following_ = true;
  ViewRect at = p.at;
  if (auto r = follow_rect(at.w, at.h)) at = *r;
  return place(at);
}

OverlayPlace::Step OverlayPlace::drawn(std::uint32_t stamp) {
  drawn_ = stamp;
  Step s;
  if (pending_ && stamp_reached(stamp, pending_->stamp)) s = arrive();
  if (visible_ && cursor_shown_ && stamp_reached(stamp, cursor_stamp_)) cursor_seen_ = true;
  return settle_cursor(s);
}

OverlayPlace::Step OverlayPlace::pointer(double x, double y) {
  if (!following_ && !(pending_ && pending_->follow)) return {};
  pointer_ = std::make_pair(x, y);
  if (!following_) return {};
  auto r = follow_rect(shown_.w, shown_.h);
  if (!r || *r == shown_) return {};
  return place(*r);
}

OverlayPlace::Step OverlayPlace::resized(int monitor_w, int monitor_h) {
  mon_w_ = std::max(1, monitor_w);
  mon_h_ = std::max(1, monitor_h);
  pending_.reset();
  following_ = false;
  pointer_.reset();
  return place({shown_.x, shown_.y, mon_w_, mon_h_});
}

OverlayPlace::Step OverlayPlace::timeout() {
  if (!pending_) return {};
  return arrive();
}

OverlayPlace::Step OverlayPlace::cursor(bool shown, std::uint32_t stamp) {
  cursor_shown_ = shown;
  cursor_stamp_ = stamp;
  cursor_seen_ = shown && visible_ && drawn_ && stamp_reached(*drawn_, stamp);
  return settle_cursor({});
}

OverlayPlace::Step OverlayPlace::visible(bool on) {
  visible_ = on;
  // What was drawn before the window went off screen is not on screen when it comes back.
  cursor_seen_ = false;
  return settle_cursor({});
}

OverlayPlace::Step OverlayPlace::page_gone() {
  loaded_ = false;
  pending_.reset();
  following_ = false;
  pointer_.reset();
  drawn_.reset();
  cursor_shown_ = cursor_seen_ = false;
  return settle_cursor({});
}

bool OverlayPlace::wants_stamps() const {
  return pending_.has_value() || !following_ || (visible_ && cursor_shown_ && !cursor_seen_);
}

OverlayPlace::Step OverlayPlace::place(ViewRect at) {
  Step s;
  if (at != shown_) s.place = at;
  shown_ = at;
  return s;
}

// Where the rule puts a window of this size for the newest position; the page shifts by the same.
std::optional<ViewRect> OverlayPlace::follow_rect(int w, int h) const {
  if (!pointer_) return std::nullopt;
  return ViewRect{static_cast<int>(std::floor(pointer_->first + 0.5)) - rule_.ox,
                  static_cast<int>(std::floor(pointer_->second + 0.5)) - rule_.oy, w, h};
}

OverlayPlace::Step OverlayPlace::settle_cursor(Step s) {
  const bool now = visible_ && loaded_ && cursor_shown_ && cursor_seen_;
  if (now != cursor_drawn_) {
    cursor_drawn_ = now;
    s.cursor_changed = true;
  }
  return s;
}

}  // namespace tw::platform::linux_impl
