#include "platform/linux/overlay_place.hpp"

#include <algorithm>
#include <cmath>

namespace tw::platform::linux_impl {

bool stamp_reached(std::uint32_t a, std::uint32_t b) { return ((a - b) & 0xffffffu) < 0x800000u; }

bool frame_ends_held(FrameSize frame, FrameSize asked, FrameSize held) { return frame == asked || frame != held; }

OverlayPlace::Step OverlayPlace::loaded(int monitor_w, int monitor_h) {
  mon_w_ = std::max(1, monitor_w);
  mon_h_ = std::max(1, monitor_h);
  pending_.reset();
  then_.reset();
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
  // A page asking from a frame number at or past that of a new offset still awaited already draws
  // by that offset: the window takes it with the first frame drawn by it, and this after it.
  std::optional<Pending> drawn_by;
  if (following_ && pending_ && pending_->follow && stamp_reached(stamp, pending_->stamp)) drawn_by = pending_;
  pending_.reset();
  then_.reset();
  if (following_ && follow && follow->ox == rule_.ox && follow->oy == rule_.oy && !drawn_by) {
    // Same corner, other size: the pixels at the corner stay where they are.
    return place({shown_.x, shown_.y, want.w, want.h});
  }
  pending_ = Pending{want, stamp, follow};
  if (drawn_by) {
    then_ = pending_;
    pending_ = drawn_by;
  } else if (following_ && follow && (want.w > shown_.w || want.h > shown_.h)) {
    // The first frame drawn by a new offset is taken only at the window's size: a smaller one
    // would leave out what lies beyond it, the cursor perhaps. So a window that must grow for it
    // grows now, at the corner it has, and the page draws at that size.
    return place({shown_.x, shown_.y, std::max(want.w, shown_.w), std::max(want.h, shown_.h)});
  }
  // A following window follows on by its rule until the frame asked for is there: the first
  // drawn by a new offset or, as it stops, the first drawn for the page's last shift (the frame
  // on screen may be drawn for an older position). A window that stands still moves with that
  // frame; a request that keeps its corner applies at once.
  const bool keeps_corner = !following_ && want.x == shown_.x && want.y == shown_.y;
  if (keeps_corner || (drawn_ && stamp_reached(*drawn_, stamp))) return arrive();
  return {};
}

// A frame drawn by a new offset: taken, unless the window must grow for it. Frames are taken at
// the window's size, so this one is smaller than the new offset's window and may leave out what
// lies beyond it: the window grows at the corner it has, and the offset waits for a frame drawn
// at that size.
OverlayPlace::Step OverlayPlace::arrive_drawn() {
  if (following_ && pending_->follow && (pending_->at.w > shown_.w || pending_->at.h > shown_.h)) {
    return place({shown_.x, shown_.y, std::max(pending_->at.w, shown_.w), std::max(pending_->at.h, shown_.h)});
  }
  return arrive();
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
  if (then_ && then_->follow) {
    // What comes next is drawn by already: the window keeps the size that needs.
    at.w = std::max(at.w, then_->at.w);
    at.h = std::max(at.h, then_->at.h);
  }
  if (auto r = follow_rect(at.w, at.h)) at = *r;
  return place(at);
}

OverlayPlace::Step OverlayPlace::drawn(std::uint32_t stamp) {
  drawn_ = stamp;
  Step s;
  if (pending_ && stamp_reached(stamp, pending_->stamp)) s = arrive_drawn();
  if (!pending_ && then_) {
    pending_ = std::exchange(then_, std::nullopt);
    if (stamp_reached(stamp, pending_->stamp)) {
      Step t = arrive_drawn();
      if (t.place) s.place = t.place;
    }
  }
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
  then_.reset();
  following_ = false;
  pointer_.reset();
  return place({shown_.x, shown_.y, mon_w_, mon_h_});
}

OverlayPlace::Step OverlayPlace::timeout() {
  if (!pending_) return {};
  // A following window awaiting a new offset's frame follows on by the old rule, however long
  // that frame takes (the first at a new size can take a second on busy cores): the frames on
  // screen are drawn by it, and the new offset without its frame would show the whole art off
  // by the change of offset until that frame came.
  if (following_ && pending_->follow) return {};
  if (then_) {
    (void)arrive();
    pending_ = std::exchange(then_, std::nullopt);
  }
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
  then_.reset();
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
