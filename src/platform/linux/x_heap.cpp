// GTK paints each frame of a window into a new pixmap of the window's size, and cairo puts the
// web view's picture into it through another; an X server that draws with the CPU (Xvfb, Xorg
// without acceleration) takes both from malloc. glibc maps blocks past its threshold (128 KiB
// at first) on their own; once such a block is freed, blocks up to its size come from the heap,
// and the heap's top goes back to the kernel when more than twice that lies free there. With the
// band's window (two blocks of about 0.5 MB a frame, a frame every 300 ms at rest) the top went
// past that and back at every step: the server took 1 MB of fresh pages, faulted in and zeroed,
// three times a second. One pixmap of the screen's size, made and freed once, raises both
// thresholds past any window's pictures, and the server reuses the same memory from then on.
// An accelerated server keeps pixmaps elsewhere and merely makes and frees one.
#include "platform/linux/x_heap.hpp"

#include <X11/Xlib.h>

#include <algorithm>

namespace tw::platform::linux_impl {

namespace {
// glibc adapts its threshold to freed blocks of at most 32 MiB (64-bit); the pixmap's block is
// its pixels (4 bytes each) and a header, so this many pixels stay well within it.
constexpr long kMaxPixels = 30L * 1024 * 1024 / 4;
constexpr int kMaxSide = 32767;  // the protocol's limit
}  // namespace

PixmapSize x_heap_pixmap(int screen_w, int screen_h) {
  const int w = std::clamp(screen_w, 1, kMaxSide);
  const long fits = kMaxPixels / w;
  const int h = static_cast<int>(std::clamp<long>(screen_h, 1, std::min<long>(fits, kMaxSide)));
  return {w, h};
}

void warm_x_heap(Display* dpy) {
  if (!dpy) return;
  const int screen = DefaultScreen(dpy);
  const PixmapSize size = x_heap_pixmap(DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
  // The default depth is one every server takes for a pixmap on its root.
  const Pixmap p = XCreatePixmap(dpy, RootWindow(dpy, screen), static_cast<unsigned>(size.w),
                                 static_cast<unsigned>(size.h), static_cast<unsigned>(DefaultDepth(dpy, screen)));
  XFreePixmap(dpy, p);
  XFlush(dpy);
}

}  // namespace tw::platform::linux_impl
