// The real program on a private desktop: Xvfb with a window manager and a compositing manager,
// a plain window under the pointer, a session bus of its own and temporary HOME and XDG folders.
// Screen reads, XTest input and the program's files for the tests that watch what a person sees.
#pragma once

// gtest first (through xserver.hpp): Xlib defines None.
#include "platform_linux/xserver.hpp"
#include "support/x_image.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace twtest {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Pixels (0xRRGGBB) of a screen rectangle, row by row.
struct Shot {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int sx, int sy) const { return px[static_cast<std::size_t>((sy - y) * w + (sx - x))]; }
  bool contains(int sx, int sy) const { return sx >= x && sy >= y && sx < x + w && sy < y + h; }

  void save_ppm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (std::uint32_t p : px) {
      const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
      out.write(rgb, 3);
    }
  }
};

inline int channel_diff(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff));
  return d;
}

// One connection to the display, used from one thread.
struct Screen {
  Display* dpy = nullptr;
  Window root = 0;
  int width = 0, height = 0;

  Screen() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    root = DefaultRootWindow(dpy);
    width = DisplayWidth(dpy, DefaultScreen(dpy));
    height = DisplayHeight(dpy, DefaultScreen(dpy));
  }
  ~Screen() {
    if (dpy) XCloseDisplay(dpy);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  Shot grab(int x, int y, int w, int h) const {
    Shot s;
    s.x = std::max(0, x);
    s.y = std::max(0, y);
    s.w = std::min(width, x + w) - s.x;
    s.h = std::min(height, y + h) - s.y;
    if (s.w <= 0 || s.h <= 0) return Shot{};
    XImage* img = XGetImage(dpy, root, s.x, s.y, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h), AllPlanes,
                            ZPixmap);
    if (!img) return Shot{};
    s.px = twtest::rgb_pixels(img, s.w, s.h);
    XDestroyImage(img);
    return s;
  }
  Shot grab_all() const { return grab(0, 0, width, height); }

  std::pair<int, int> pointer() const {
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // Input as a device makes it: a warp makes no input events, so moves are XTest motion.
  void move_to(int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
  }
  void step(int dx, int dy) {
    XTestFakeRelativeMotionEvent(dpy, dx, dy, CurrentTime);
    XFlush(dpy);
  }
  void button(bool down, unsigned b = 1) {
    XTestFakeButtonEvent(dpy, b, down, CurrentTime);
    XFlush(dpy);
  }
  // Presses the keys in order and releases them in reverse, e.g. {"Control_L", "Alt_L", "s"}.
  void chord(const std::vector<std::string>& keys) {
    for (const auto& k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(k.c_str())), True, CurrentTime);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(k->c_str())), False, CurrentTime);
    XFlush(dpy);
  }

  bool has_selection_owner(const char* name) const {
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name, False)) != 0;
  }
};

// Reads the whole screen through shared memory: a read costs a copy in the X server, not a
// transfer over the socket, so the screen can be read 80 times a second on a busy machine.
class ScreenReader {
 public:
  explicit ScreenReader(const Screen& s) : s_(s) {
    if (!XShmQueryExtension(s.dpy)) return;
    const int screen = DefaultScreen(s.dpy);
    img_ = XShmCreateImage(s.dpy, DefaultVisual(s.dpy, screen), static_cast<unsigned>(DefaultDepth(s.dpy, screen)),
                           ZPixmap, nullptr, &info_, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height));
    if (!img_ || img_->bits_per_pixel != 32) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img_->bytes_per_line) * static_cast<std::size_t>(img_->height),
                         IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    info_.shmaddr = img_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    attached_ = info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(s.dpy, &info_);
    XSync(s.dpy, False);
    shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  }
  ~ScreenReader() {
    if (attached_) XShmDetach(s_.dpy, &info_);
    if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
    if (img_) {
      img_->data = nullptr;
      XDestroyImage(img_);
    }
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool ok() const { return attached_; }
  // Reads the screen; the row `y` then starts at row(y) (0x00RRGGBB pixels).
  bool read() { return attached_ && XShmGetImage(s_.dpy, s_.root, img_, 0, 0, AllPlanes); }
  const std::uint32_t* row(int y) const {
    return reinterpret_cast<const std::uint32_t*>(img_->data + static_cast<std::ptrdiff_t>(y) * img_->bytes_per_line);
  }
  Shot copy() const {
    Shot s{0, 0, s_.width, s_.height, {}};
    s.px.reserve(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h));
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) s.px.push_back(row(y)[x] & 0xffffff);
    return s;
  }

 private:
  const Screen& s_;
  XImage* img_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Processes whose parent is `parent` and whose name starts with `comm_prefix`.
inline std::vector<pid_t> children_named(pid_t parent, const std::string& comm_prefix) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    if (stat[close + 2] == 'Z') continue;  // ended, not yet reaped
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    if (ppid == parent && comm.starts_with(comm_prefix)) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// The desktop and the program. Start order: start(), optional files in config_dir(), open_window(),
// then launch().
class DesktopSession {
 public:
  static constexpr std::uint32_t kWindowColour = 0xb0c4de;  // light steel blue: no art uses it
  static constexpr int kWinX = 140, kWinY = 100, kWinW = 1000, kWinH = 600;

  ~DesktopSession() {
    stop_program();
    if (dpy_) XCloseDisplay(dpy_);
    stop(bus_);
    // The X server goes with `x_`; then the folder.
    std::error_code ec;
    if (!tmp_.empty() && !std::getenv("TW_CONTINUITY_KEEP")) std::filesystem::remove_all(tmp_, ec);
  }

  // Empty on success, otherwise what failed. `fbdir`: also write the framebuffer (with the X
  // cursor image) to a file. `width`: of the screen, 800 px high.
  std::string start(bool with_compositor = true, bool fbdir = false, int width = 1280) {
    char dir[] = "/tmp/tw-continuity-XXXXXX";
    if (!mkdtemp(dir)) return "no temporary folder";
    tmp_ = dir;
    for (const char* sub : {"home", "config", "state", "data", "cache"}) std::filesystem::create_directories(tmp_ / sub);
    std::filesystem::create_directory(tmp_ / "run");
    std::filesystem::permissions(tmp_ / "run", std::filesystem::perms::owner_all);
    setenv("HOME", (tmp_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp_ / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (!start_bus()) return "no session bus";
    // The framebuffer file shows the X cursor, which screen reads leave out.
    std::vector<std::string> x_args{"-screen", "0", std::to_string(width) + "x800x24"};
    if (fbdir) x_args.insert(x_args.end(), {"-fbdir", tmp_.string()});
    if (!x_.start(false, x_args)) return x_.why;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return "cannot open the display";
    x_.start_window_manager();
    Screen s;
    if (!wait_until([&] { return has_wm(s); })) return "no window manager";
    if (with_compositor && !start_compositor()) return "no compositing manager";
    return {};
  }

  bool start_compositor() {
    x_.start_compositor();
    Screen s;
    return wait_until([&] { return s.has_selection_owner("_NET_WM_CM_S0"); });
  }
  void stop_compositor() { x_.stop_compositor(); }
  // A compositing manager that paints nothing for a while, as one starved of the CPU does.
  void freeze_compositor(bool frozen) { kill(x_.compositor, frozen ? SIGSTOP : SIGCONT); }

  std::filesystem::path config_dir() const { return tmp_ / "config" / "com.tumblewisp.desktop"; }
  std::filesystem::path log_path() const { return tmp_ / "state" / "Tumblewisp" / "tumblewisp.log"; }
  std::filesystem::path framebuffer_path() const { return tmp_ / "Xvfb_screen0"; }
  const std::filesystem::path& folder() const { return tmp_; }

  void write_settings(bool sel_hi, bool hide_real, const std::string& pack = "brand") {
    std::filesystem::create_directories(config_dir());
    std::ofstream(config_dir() / "settings.json")
        << R"({"lerp":0.55,"scale":1.0,"pack":")" << pack << R"(","enabled":true,"hide_real":)"
        << (hide_real ? "true" : "false") << R"(,"spotlight":false,"present_auto":false,"sel_hi":)"
        << (sel_hi ? "true" : "false") << R"(,"precision":false})";
  }

  // A managed window that takes clicks (so a press starts a pointer grab, as over any real
  // program), focused, painted, and the screen at rest with it: the reference every later
  // screen is compared with.
  std::string open_window() {
    XSetWindowAttributes a{};
    a.background_pixel = kWindowColour;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | ExposureMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), kWinX, kWinY, kWinW, kWinH, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWEventMask, &a);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = kWinX;
    hints.y = kWinY;
    XSetWMNormalHints(dpy_, window_, &hints);
    XStoreName(dpy_, window_, "under the pointer");
    XDefineCursor(dpy_, window_, XCreateFontCursor(dpy_, XC_left_ptr));
    Screen s;
    const int cx = kWinX + kWinW / 2, cy = kWinY + kWinH / 2;
    // A window manager still starting up now and then leaves a map request unanswered: ask again.
    bool painted = false;
    for (int attempt = 0; attempt < 12 && !painted; ++attempt) {
      XMapWindow(dpy_, window_);
      XSync(dpy_, False);
      painted = wait_until([&] { return s.grab(cx, cy, 1, 1).px == std::vector<std::uint32_t>{kWindowColour}; }, 2.5);
    }
    if (!painted) return "the window was not painted";
    // Focus it by a click, as the first click of a sweep would: its frame then keeps its look.
    s.move_to(cx, cy);
    s.button(true);
    s.button(false);
    if (!wait_until([&] {
          Shot a = s.grab_all();
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          Shot b = s.grab_all();
          if (a.px != b.px) return false;
          reference_ = std::move(b);
          return true;
        }))
      return "the screen did not settle";
    return {};
  }
  const Shot& reference() const { return reference_; }

  std::string launch(const std::vector<std::string>& args = {"--autostart"}) {
    // TW_CONTINUITY_PROGRAM runs another build of the program (an older one, for a comparison).
    const char* other = std::getenv("TW_CONTINUITY_PROGRAM");
    const char* exe = other && *other ? other : TW_PROGRAM;
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (tmp_ / "program.out").string();
    const pid_t parent = getpid();
    program_ = fork();
    if (program_ == 0) {
      end_with_parent(parent);
      const int null = open("/dev/null", O_RDONLY);
      const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(null, 0);
      dup2(file, 1);
      dup2(file, 2);
      for (int fd = 3; fd < 256; ++fd) close(fd);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    if (program_ < 0) return "fork failed";
    if (!wait_until([&] { return read_text(log_path()).find("[start]") != std::string::npos || !running(); }))
      return "no start line in the log";
    return running() ? "" : "the program ended";
  }
  bool running() {
    if (program_ > 0 && waitpid(program_, nullptr, WNOHANG) == program_) program_ = -1;
    return program_ > 0;
  }
  pid_t program() const { return program_; }
  std::string program_output() const { return read_text(tmp_ / "program.out"); }

  void stop_program() {
    if (program_ <= 0) return;
    const auto web = children_named(program_, "WebKit");
    stop(program_);
    // The web engine's helpers end with the program; any left over are ours to end.
    for (pid_t p : web) {
      if (!wait_until([&] { return kill(p, 0) != 0; }, 5)) kill(p, SIGKILL);
    }
  }

 private:
  bool start_bus() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, fds[1]);
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
    if (address.empty()) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }

  static bool has_wm(const Screen& s) {
    Atom type;
    int format;
    unsigned long n = 0, left;
    unsigned char* data = nullptr;
    XGetWindowProperty(s.dpy, s.root, XInternAtom(s.dpy, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                       &type, &format, &n, &left, &data);
    if (data) XFree(data);
    return n == 1;
  }

  std::filesystem::path tmp_;
  pid_t bus_ = -1;
  XServer x_;
  Display* dpy_ = nullptr;
  Window window_ = 0;
  Shot reference_;
  pid_t program_ = -1;
};

}  // namespace twtest
