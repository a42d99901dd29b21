#include "platform/linux/window_fade.hpp"

#include <algorithm>
#include <cmath>

namespace tw::platform::linux_impl {

namespace {
// One coordinate of the curve through (0,0), (a,·), (b,·), (1,1) at parameter s.
double bezier(double a, double b, double s) {
  const double r = 1 - s;
  return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
}
}  // namespace

double css_ease(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // x(s) rises monotonically: bisection finds the parameter whose x is t.
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (bezier(0.25, 0.25, mid) < t ? lo : hi) = mid;
  }
  return bezier(0.1, 1.0, (lo + hi) / 2);
}

void WindowFade::start(double to, double ms, double now) {
  const double from = at(now);
  from_ = from;
  to_ = to;
  start_ = now;
  ms_ = std::max(0.0, ms) * std::min(1.0, std::abs(to - from));
}

void WindowFade::set(double to) {
  from_ = to_ = to;
  ms_ = 0;
}

double WindowFade::at(double now) const {
  if (ms_ <= 0 || now >= start_ + ms_) return to_;
  return from_ + (to_ - from_) * css_ease((now - start_) / ms_);
}

}  // namespace tw::platform::linux_impl
