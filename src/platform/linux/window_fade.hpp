// An overlay window's opacity eased from where it stands towards shown or hidden, as a CSS
// transition of opacity with the `ease` curve would: the page keeps its cursor drawn in full and
// the compositing manager applies each step to the window, so a fade costs the page no frame.
//
// Owner: an OverlayWindow. Main thread.
#pragma once

namespace tw::platform::linux_impl {

// CSS `ease`, cubic-bezier(.25, .1, .25, 1): the eased progress at time fraction t (0..1).
double css_ease(double t);

class WindowFade {
 public:
  // Fades towards `to` (0 or 1) from the opacity at `now` (ms). A fade that turns back before its
  // end takes as much of `ms` as the part it goes back over, as a reversed transition does.
  void start(double to, double ms, double now);
  // Shown or hidden at once.
  void set(double to);
  double at(double now) const;
  bool done(double now) const { return now >= start_ + ms_; }
  double target() const { return to_; }

 private:
  double from_ = 1, to_ = 1, start_ = 0, ms_ = 0;
};

}  // namespace tw::platform::linux_impl
