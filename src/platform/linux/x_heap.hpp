// Keeps a software X server from taking fresh memory from the kernel for every frame of a
// window (see x_heap.cpp).
#pragma once

using Display = struct _XDisplay;

namespace tw::platform::linux_impl {

struct PixmapSize {
  int w = 0, h = 0;
  bool operator==(const PixmapSize&) const = default;
};

// The pixmap that warm_x_heap makes: the screen's size, but never past what the server's
// allocator adapts to.
PixmapSize x_heap_pixmap(int screen_w, int screen_h);

// Makes and frees one such pixmap on the display's default screen.
void warm_x_heap(Display* dpy);

}  // namespace tw::platform::linux_impl
