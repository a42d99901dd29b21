#include "platform/linux/screen_shows.hpp"

#include <algorithm>

namespace tw::platform::linux_impl {

namespace {
// Pixels of at least this alpha are compared; fewer than kFewest of them tell nothing.
constexpr unsigned kOpaqueEnough = 128;
constexpr int kFewest = 8;
// A compositing manager's rounding.
constexpr int kSlack = 2;
}  // namespace

Shown screen_shows(std::span<const std::uint32_t> window, std::span<const std::uint32_t> screen,
                   std::span<const std::uint32_t> before) {
  const std::size_t n = std::min(window.size(), screen.size());
  const bool steady_only = before.size() == window.size();
  int compared = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned alpha = window[i] >> 24;
    if (alpha < kOpaqueEnough || (steady_only && before[i] != window[i])) continue;
    ++compared;
    for (int shift : {0, 8, 16}) {
      const int own = static_cast<int>((window[i] >> shift) & 0xff);
      const int shows = static_cast<int>((screen[i] >> shift) & 0xff);
      if (shows < own - kSlack || shows > own + static_cast<int>(255 - alpha) + kSlack) return Shown::not_yet;
    }
  }
  return compared < kFewest ? Shown::unknown : Shown::yes;
}

}  // namespace tw::platform::linux_impl
