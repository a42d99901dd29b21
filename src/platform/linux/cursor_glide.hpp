// The decorated cursor's smoothed position, worked out on the main thread instead of in the
// overlay's page. A window that follows the cursor then moves with it by itself, and while
// nothing else the page draws depends on the position (the page says so: it is "still"), the
// page is sent positions only now and then and draws nothing: it gets a full position again
// when the cursor comes to rest, before any other event, and whenever it stops being still.
//
// Positions sent to the page carry the pointer (x, y) and the cursor (gx, gy). A "glide" one
// only tells the page that the pointer moves on, until a full one says where it rests: it must
// not move anything, its window moves for it. One goes at the start of each such motion.
//
// Owner: an overlay's OverlayWindow, and a copy in the CarrySlot while the pointer thread carries
// the window. No locks: each copy is used by one thread at a time.
#pragma once

#include <cstdint>

namespace tw::platform::linux_impl {

class CursorGlide {
 public:
  // What the page is to be sent now.
  enum class Send { nothing, plain, glide };

  static constexpr double kFrameMs = 16.7;  // one smoothing step per frame at 60 per second
  static constexpr double kRestMs = 100;  // a pointer still this long is told where it rests

  // The page's smoothing factor (0..1, 1 pins the cursor to the pointer) and whether all it
  // draws moves with the cursor as one picture.
  void page(double lerp, bool still);
  // The page is gone or reloads: it smooths by itself until it says otherwise.
  void forget();
  bool enabled() const { return enabled_; }
  bool still() const { return still_; }
  // The page was sent another event: it says again when it is still.
  void unstill() { still_ = false; }
  // The pointer left the monitor: the next position starts with the cursor on it.
  void leave();

  // A pointer position at time t (ms, monotonic).
  void target(double x, double y, double t);
  // Whether a step is due at t, and the step itself; steps come at most once a frame.
  bool step_due(double t) const;
  void step(double t);
  bool settled() const { return settled_; }
  bool has() const { return has_; }

  // What to send at t: `following` when the window moves with the cursor, `before_event` when
  // another event for the page follows (it must see the cursor where it is first).
  Send due(double t, bool following, bool before_event) const;
  void sent(Send s);
  // When a gliding page is sent the resting position; whether it waits for it.
  double rest_due() const { return moved_ + kRestMs; }
  bool page_waits() const { return has_ && !page_current_; }
  // Whether the window can be carried with the cursor: a still page has been told the pointer
  // moves on and needs nothing more until the cursor rests; a page that is not still has seen the
  // cursor and is sent each of its steps by whoever carries the window.
  bool carried() const { return enabled_ && has_ && !first_ && (!still_ || glided_); }

  double x() const { return cx_; }
  double y() const { return cy_; }
  double target_x() const { return tx_; }
  double target_y() const { return ty_; }

 private:
  bool enabled_ = false;
  bool still_ = false;
  double lerp_ = 1;
  bool has_ = false;
  bool first_ = false;        // the page has not been sent the cursor since it came
  double tx_ = 0, ty_ = 0;    // pointer
  double ltx_ = 0, lty_ = 0;  // pointer at the last step
  double cx_ = 0, cy_ = 0;    // cursor
  double stepped_ = 0;        // time of the last step
  double caught_ = 0;         // since when the cursor catches up: its last step, or its rest
  double moved_ = 0;          // time of the last new position
  bool settled_ = true;
  // What the page last drew by: the cursor and pointer of the last plain position sent.
  bool page_current_ = false;
  bool glided_ = false;  // a glide went since the last plain position
};

}  // namespace tw::platform::linux_impl
