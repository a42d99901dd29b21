// The yardstick for the program's figures: the least a pointer decoration can cost on X. A
// native window of the overlay square's size (257 x 256 by default) with an alpha channel,
// override-redirect and click-through (empty input shape), drawn once with a ring and a dot
// around the pointer and moved with every pointer position. It sleeps until raw pointer input
// (XInput 2.2, also during other clients' grabs) arrives, then reads the position and moves the
// window: at rest it does nothing at all. bench/run measures it next to the program.
//
// Usage: tw_highlighter [--size WxH] [--shaped]
//   --shaped  a window of the default depth cut to the ring and the dot by its shape instead of
//             an alpha channel (what a highlighter does without a compositor)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Highlighter {
  Display* dpy = nullptr;
  Window root = 0, win = 0;
  int w = 257, h = 256;
  bool shaped = false;
  GC gc = nullptr;
  unsigned long ring = 0, dot = 0;
  int x = 0, y = 0;  // the window's corner

  // Ring and dot around the window's centre, the pointer.
  void draw(Drawable d, GC g, unsigned long ring_px, unsigned long dot_px) {
    const int cx = w / 2, cy = h / 2, r = 40;
    XSetForeground(dpy, g, ring_px);
    XSetLineAttributes(dpy, g, 6, LineSolid, CapRound, JoinRound);
    XDrawArc(dpy, d, g, cx - r, cy - r, 2 * r, 2 * r, 0, 360 * 64);
    XSetForeground(dpy, g, dot_px);
    XFillArc(dpy, d, g, cx - 5, cy - 5, 10, 10, 0, 360 * 64);
  }

  void follow() {
    Window r, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    if (!XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return;
    const int nx = rx - w / 2, ny = ry - h / 2;
    if (nx == x && ny == y) return;
    x = nx;
    y = ny;
    XMoveWindow(dpy, win, x, y);
    XFlush(dpy);
  }

  bool open(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--shaped") shaped = true;
      else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
    }
    w = std::max(16, w);
    h = std::max(16, h);
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
      std::fprintf(stderr, "cannot open the display\n");
      return false;
    }
    root = DefaultRootWindow(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = ExposureMask;
    unsigned long mask = CWOverrideRedirect | CWEventMask;
    Visual* visual = CopyFromParent;
    int depth = CopyFromParent;
    XVisualInfo vi{};
    if (!shaped && XMatchVisualInfo(dpy, DefaultScreen(dpy), 32, TrueColor, &vi)) {
      visual = vi.visual;
      depth = 32;
      attrs.colormap = XCreateColormap(dpy, root, visual, AllocNone);
      attrs.background_pixel = 0;  // fully transparent
      attrs.border_pixel = 0;
      mask |= CWColormap | CWBackPixel | CWBorderPixel;
      // Premultiplied ARGB: an orange ring at 88 % and a white dot.
      ring = 0xE0E07900;
      dot = 0xFFFFFFFF;
    } else {
      shaped = true;
      ring = 0xFF8A00;
      dot = 0xFFFFFF;
      attrs.background_pixel = 0;
      mask |= CWBackPixel;
    }
    follow_start();
    win = XCreateWindow(dpy, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, depth, InputOutput,
                        visual, mask, &attrs);
    gc = XCreateGC(dpy, win, 0, nullptr);
    if (shaped) {
      // The bounding shape is the picture itself.
      Pixmap bits = XCreatePixmap(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h), 1);
      GC bgc = XCreateGC(dpy, bits, 0, nullptr);
      XSetForeground(dpy, bgc, 0);
      XFillRectangle(dpy, bits, bgc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
      draw(bits, bgc, 1, 1);
      XShapeCombineMask(dpy, win, ShapeBounding, 0, 0, bits, ShapeSet);
      XFreeGC(dpy, bgc);
      XFreePixmap(dpy, bits);
    }
    // Clicks go to whatever is below.
    XShapeCombineRectangles(dpy, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XStoreName(dpy, win, "tw_highlighter");
    select_raw_motion();
    XMapRaised(dpy, win);
    XFlush(dpy);
    return true;
  }

  void follow_start() {
    Window r, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned m;
    XQueryPointer(dpy, root, &r, &child, &rx, &ry, &wx, &wy, &m);
    x = rx - w / 2;
    y = ry - h / 2;
  }

  int xi_opcode = -1;
  void select_raw_motion() {
    int ev = 0, err = 0, major = 2, minor = 2;
    if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode, &ev, &err) || XIQueryVersion(dpy, &major, &minor) != Success) {
      std::fprintf(stderr, "the X server has no XInput 2.2\n");
      std::exit(1);
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask m{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, root, &m, 1);
  }

  [[noreturn]] void run() {
    while (true) {
      XEvent e;
      XNextEvent(dpy, &e);  // sleeps until something happens
      bool moved = false, exposed = false;
      for (;;) {
        if (e.type == Expose) exposed = true;
        else if (e.type == GenericEvent && e.xcookie.extension == xi_opcode) moved = true;
        if (!XPending(dpy)) break;
        XNextEvent(dpy, &e);
      }
      // Raw events carry no position: one query gives the newest, however many arrived.
      if (moved) follow();
      if (exposed) {
        draw(win, gc, ring, dot);
        XFlush(dpy);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Highlighter h;
  if (!h.open(argc, argv)) return 1;
  h.run();
}
