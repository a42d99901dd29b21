#include "platform/linux/x_heap.hpp"

#include "xserver.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

TEST(XHeap, ThePixmapCoversTheScreenWithinWhatTheAllocatorAdaptsTo) {
  struct Case {
    const char* name;
    int w, h;
    PixmapSize want;
  };
  const std::vector<Case> cases = {
      {"1280x800", 1280, 800, {1280, 800}},
      {"two 1920x1080 side by side", 3840, 1080, {3840, 1080}},
      {"3840x2160: cut to 30 MiB", 3840, 2160, {3840, 2048}},
      {"a very wide screen", 40000, 100, {32767, 100}},
      {"nothing", 0, 0, {1, 1}},
  };
  for (const auto& c : cases) {
    const PixmapSize got = x_heap_pixmap(c.w, c.h);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.w << "x" << got.h;
    EXPECT_LE(4L * got.w * got.h, 30L * 1024 * 1024) << c.name;
  }
}

// Minor page faults of a process so far.
long minor_faults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 10 && rest >> field; ++i) {
  }
  return std::stol(field);  // the tenth field: minflt
}

// What a window's frame costs the server: GTK's double buffer and the picture put into it, both
// the window's size, made, filled and freed.
void frames(Display* dpy, int n) {
  const ::Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  for (int i = 0; i < n; ++i) {
    const Pixmap a = XCreatePixmap(dpy, root, 419, 311, 24), b = XCreatePixmap(dpy, root, 419, 311, 24);
    XFillRectangle(dpy, a, gc, 0, 0, 419, 311);
    XFillRectangle(dpy, b, gc, 0, 0, 419, 311);
    XCopyArea(dpy, b, a, gc, 0, 0, 419, 311, 0, 0);
    XFreePixmap(dpy, b);
    XFreePixmap(dpy, a);
    XSync(dpy, False);
  }
  XFreeGC(dpy, gc);
}

// A server that has freed a pixmap the size of its screen keeps the memory of window-sized
// frames: twenty frames take no fresh pages (each would take some 250 otherwise).
TEST(XHeap, WindowSizedFramesReuseTheServersMemory) {
  twtest::XServer x;
  if (!x.start(false)) {
    if (x.why == "Xvfb did not start") GTEST_SKIP() << x.why;
    FAIL() << x.why;
  }
  Display* dpy = nullptr;
  for (int i = 0; i < 100 && !dpy; ++i) {
    dpy = XOpenDisplay(x.display.c_str());
    if (!dpy) usleep(20000);
  }
  ASSERT_NE(dpy, nullptr);
  warm_x_heap(dpy);
  frames(dpy, 3);  // the first ones may still grow the heap
  const long before = minor_faults(x.xvfb);
  frames(dpy, 20);
  const long taken = minor_faults(x.xvfb) - before;
  XCloseDisplay(dpy);
  EXPECT_LT(taken, 250) << "page faults of the server over 20 frames";
}

}  // namespace
}  // namespace tw::platform::linux_impl
