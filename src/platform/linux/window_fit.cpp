/*
 * Shrinks the content to the work area less the frame allowance, never below 1 pixel, and centres
 * the framed window's top-left corner.
 */
#include "platform/linux/window_fit.hpp"

#include <algorithm>

namespace tw::platform::linux_impl {

FitRect fit_window(int want_w, int want_h, FitRect workarea, int frame_w, int frame_h) {
  FitRect r;
  r.w = std::max(1, std::min(want_w, workarea.w - frame_w));
  r.h = std::max(1, std::min(want_h, workarea.h - frame_h));
  // Example: work area 1920 wide, 1200 wanted, frame 16: x = (1920 - 1200 - 16) / 2 = 352.
  r.x = workarea.x + std::max(0, (workarea.w - r.w - frame_w) / 2);
  r.y = workarea.y + std::max(0, (workarea.h - r.h - frame_h) / 2);
  return r;
}

}  // namespace tw::platform::linux_impl
