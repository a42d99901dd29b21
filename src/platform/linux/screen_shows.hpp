// Whether the composited screen shows what a window holds, from the two read back at the same
// places: the window's pixels as it holds them (ARGB, alpha premultiplied) and the screen's (RGB).
// The compositing manager puts a window's pixel over whatever lies below it: each channel on
// screen is the window's plus at most (255 - alpha) of the one below. An opaque pixel shows
// exactly; a pixel of half opacity or more still bounds what can show there. A screen not yet
// painted with the window shows what was there before, which misses those bounds somewhere for any
// art with more than one colour, whatever else changed on the screen meanwhile.
//
// Owner: none (a function). Any thread.
#pragma once

#include <cstdint>
#include <span>

namespace tw::platform::linux_impl {

enum class Shown {
  yes,
  not_yet,
  unknown,  // too few pixels of half opacity or more to tell
};

// `window` and `screen` hold the same places, one pixel each; `before`, if not empty, what the
// window held there when last read. Pixels that changed since (art moving every frame, which the
// compositing manager paints a little after the window has it) are left out.
Shown screen_shows(std::span<const std::uint32_t> window, std::span<const std::uint32_t> screen,
                   std::span<const std::uint32_t> before = {});

}  // namespace tw::platform::linux_impl
