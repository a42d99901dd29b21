#include "platform/linux/cursor_glide.hpp"

#include <algorithm>
#include <cmath>

namespace tw::platform::linux_impl {

void CursorGlide::page(double lerp, bool still) {
  enabled_ = true;
  lerp_ = std::clamp(lerp, 0.0, 1.0);
  still_ = still;
}

void CursorGlide::forget() {
  enabled_ = still_ = false;
  leave();
}

void CursorGlide::leave() {
  has_ = glided_ = false;
  settled_ = true;
  page_current_ = false;
}

void CursorGlide::target(double x, double y, double t) {
  page_current_ = false;
  if (!has_) {
    has_ = first_ = true;
    tx_ = ltx_ = cx_ = x;
    ty_ = lty_ = cy_ = y;
    stepped_ = moved_ = caught_ = t;
    settled_ = true;
    return;
  }
  tx_ = x;
  ty_ = y;
  if (x != cx_ || y != cy_) {
    // A cursor pinned to a resting pointer has nothing to catch up from before the pointer's
    // last position there, nor from before the frame in which it set off.
    if (settled_) caught_ = std::max({caught_, moved_, t - kFrameMs});
    settled_ = false;
  }
  moved_ = t;
}

bool CursorGlide::step_due(double t) const { return has_ && !settled_ && t - stepped_ >= kFrameMs * 0.75; }

// Pinned to the pointer when it rests, trailing by the factor from 8 px per frame on; the
// frame's length is counted up to four frames. The factor is per frame: a step that comes late
// (a busy machine) closes as much of the distance as the frames it stands for would have, or the
// cursor trails further and cuts the corners where the pointer turns.
void CursorGlide::step(double t) {
  if (!has_) return;
  double dt = std::min((t - stepped_) / kFrameMs, 4.0);
  if (dt <= 0) dt = 1;
  const double speed = std::hypot(tx_ - ltx_, ty_ - lty_) / dt;
  double k = std::clamp(1 - (1 - lerp_) * std::min(1.0, speed / 8), 0.0, 1.0);
  double frames = std::min((t - caught_) / kFrameMs, 4.0);
  if (frames <= 0) frames = 1;
  if (frames != 1) k = 1 - std::pow(1 - k, frames);
  cx_ += (tx_ - cx_) * k;
  cy_ += (ty_ - cy_) * k;
  settled_ = std::abs(tx_ - cx_) < 0.3 && std::abs(ty_ - cy_) < 0.3;
  if (settled_) {
    cx_ = tx_;
    cy_ = ty_;
  }
  ltx_ = tx_;
  lty_ = ty_;
  stepped_ = caught_ = t;
  page_current_ = false;
}

CursorGlide::Send CursorGlide::due(double t, bool following, bool before_event) const {
  if (!has_ || page_current_) return Send::nothing;
  // A moving pointer often gives a frame without a new position, where the cursor catches up:
  // the page is told only once the pointer has rested a while.
  if (following && still_ && !first_ && !before_event && (!settled_ || t < rest_due())) {
    return glided_ ? Send::nothing : Send::glide;
  }
  return Send::plain;
}

void CursorGlide::sent(Send s) {
  if (s == Send::nothing) return;
  glided_ = s == Send::glide;
  if (s == Send::plain) {
    page_current_ = true;
    first_ = false;
  }
}

}  // namespace tw::platform::linux_impl
