// Where a framed window goes on a monitor: the decision, without GTK (tested as a table).
#pragma once

namespace tw::platform::linux_impl {

struct FitRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FitRect&) const = default;
};

// Room kept for the window manager's frame (title bar and borders) around the content: the
// frame's real size is known only once the window is mapped.
inline constexpr int kFrameAllowanceW = 16;
inline constexpr int kFrameAllowanceH = 48;

// A window whose content asks for want_w x want_h, centred on the work area (the monitor less
// the panels) with room for its frame: the content's size, shrunk to fit, and the frame's
// top-left corner.
FitRect fit_window(int want_w, int want_h, FitRect workarea, int frame_w = kFrameAllowanceW,
                   int frame_h = kFrameAllowanceH);

}  // namespace tw::platform::linux_impl
