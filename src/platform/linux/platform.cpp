#include "platform/linux/internal.hpp"
#include "platform/linux/launch_env.hpp"
#include "platform/linux/linux_platform.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace tw::platform::linux_impl {

namespace {

XErrorHandler gdk_handler = nullptr;

// Our extra connections (pointer, monitors, cursor, raise) may meet windows that are gone;
// those errors are expected and ignored. GDK's connection keeps GDK's handling.
int x_error(Display* dpy, XErrorEvent* e) {
  GdkDisplay* gd = gdk_display_get_default();
  if (gdk_handler && gd && GDK_IS_X11_DISPLAY(gd) && gdk_x11_display_get_xdisplay(gd) == dpy) {
    return gdk_handler(dpy, e);
  }
  return 0;
}

}  // namespace

Platform make_platform(int argc, char** argv, [[maybe_unused]] bool trusts_test_key) {
  XInitThreads();
  g_set_prgname("tumblewisp");
  g_set_application_name("Tumblewisp");
  // Under XWayland an X client sees the pointer only over X windows: stay on X11 throughout.
  gdk_set_allowed_backends("x11");
  // These tunings are for the program's own processes: what it starts for the user (a link's
  // browser, its restart) gets the environment it was started with (launch_env.hpp).
  // The accessibility bridge is not used and would start a bus of its own.
  set_own_tuning("NO_AT_BRIDGE", "1");
  // Mesa's software GL (no GPU) otherwise wakes a worker thread per core in the web process for
  // every frame; drawing on the calling thread costs far less CPU and a tenth of the wake-ups.
  // Set before the first view starts the web process; a value the user set stays.
  set_own_tuning("LP_NUM_THREADS", "0");
  // The web engine paints page content with the CPU rather than through GL. Through GL the first
  // frame that draws a kind of thing not drawn before (the band's blurred glow, a mask, a new
  // flourish) first has its shader programs compiled, which on software GL holds the page for up
  // to a second with a cold shader cache; meanwhile a window that stands still shows the cursor
  // where it was. Layers are still composited through GL. A value the user set stays.
  set_own_tuning("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  // Painting on worker threads lets the engine put a frame together before a changed layer's
  // tiles are painted: under load the cursor art then went missing for 150 ms as a drag began.
  // An overlay paints little; painting it on the page's own thread keeps every frame whole and
  // wakes no workers. A value the user set stays.
  set_own_tuning("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0");
  // Mesa's software GL runs every shader it compiles through LLVM's optimiser. With an empty
  // shader cache (the first start, a new Mesa) the compositor's compiles held the first cursor
  // back: from the page's readiness to the drawn cursor took 0.4-0.55 s (0.19 s with a warm cache),
  // unoptimised 0.25-0.3 s; the few textured squares the overlay composites cost no more to draw.
  // Only Mesa's LLVM-based software paths read it. A value the user set stays.
  set_own_tuning("GALLIVM_PERF", "nopt");
  // The web process's compositor takes buffers of each window's size, and windows change size
  // all day (the band's with every drag, an overlay's as a flourish spreads). Past the first
  // freed one, glibc serves such blocks from its heaps rather than mapping each on its own, and
  // a heap gives back nothing freed below its top: with every new size some megabytes stayed
  // (a soak of drags rose to about 110 MiB and went on rising, 90 with this). A fixed threshold
  // keeps every block of 128 KiB or more in a mapping of its own, returned as it is freed.
  // A fixed threshold also fixes the trim threshold at 128 KiB: the compositor's thread frees
  // that much at the top of its heap every frame, and glibc handed it back to the kernel 4-5
  // times a frame (madvise, TLB flushes on every core, the pages faulted in and zeroed again
  // the next frame) while a look that is never still draws. Trimming from 1 MiB keeps at most
  // that much free at the top of each heap. Read by the web processes started from here on. A
  // value the user set stays.
  set_own_tuning("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=1048576");
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {argc > 0 ? argv[0] : const_cast<char*>("tumblewisp"), nullptr};
  char** gtk_argv = gtk_argv_storage;
  bool have_display = gtk_init_check(&gtk_argc, &gtk_argv);
  if (have_display) {
    gdk_handler = XSetErrorHandler(x_error);
  } else {
    XSetErrorHandler(x_error);
  }

  auto* loop = new LinuxMainLoop();
  auto* process = new LinuxProcess(argc, argv);
  auto* folders = new LinuxFolders();
  auto* windows = new LinuxWindows(*loop, have_display);
  auto* single = new LinuxSingleInstance(*loop, process->argv(), process->cwd());

  // The tray icon is handed over as a file: keep it in a folder only we can write.
  std::filesystem::path icons;
  if (auto dir = LinuxSingleInstance::runtime_dir("tumblewisp")) {
    icons = *dir / "tumblewisp-icons";
  } else {
    std::string tmpl = (folders->temp() / "tumblewisp-icons-XXXXXX").string();
    icons = mkdtemp(tmpl.data()) ? std::filesystem::path(tmpl) : folders->temp() / "tumblewisp-icons";
  }

  Platform p;
  p.loop = loop;
  p.process = process;
  p.clock = new LinuxClock();
  p.env = new LinuxEnvironment();
  p.folders = folders;
  p.windows = windows;
  p.pages = windows;
  auto* tray = new LinuxTray(have_display, icons);
  p.tray = tray;
  // A quit or a restart leaves neither the socket nor the icon folder behind.
  process->set_at_end([single, tray] {
    single->release();
    tray->remove_icon_folder();
  });
  p.dialogs = new LinuxDialogs(*loop, have_display);
  p.single_instance = single;
  p.deep_links = new LinuxDeepLinks(*loop, process->args());
  p.autostart = new LinuxAutostart(process->exe_path());
  p.urls = new LinuxUrlOpener(*loop);
  p.shortcuts = new LinuxShortcuts(*loop, have_display);
#ifdef TW_WITH_UPDATER
  p.updater = new LinuxUpdater(process->exe_path(), {}, trusts_test_key);
#endif
  p.pointer = new LinuxPointer(&windows->carried());
  p.monitors = new LinuxMonitors(windows);
  p.taps = new LinuxTaps();
  p.cursor = new LinuxCursor();
  p.foreground = new LinuxForeground();
  return p;
}

}  // namespace tw::platform::linux_impl
