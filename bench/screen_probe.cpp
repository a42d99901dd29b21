// What reaches the screen, and what it costs, on an X server with a compositing manager
// (run through bench/run). It moves the pointer by relative XTest steps, counts the frames the
// compositor paints on the root window (XDamage, raw rectangles) and reads CPU time and context
// switches of the program's process tree, the X server and the compositor from /proc.
//
//   tw_screen_probe move|circle|still|idle|rest SECONDS [--app PID] [--xserver PID] [--compositor PID]
//                   [--repeat N] [--latency] [--step PX] [--settle S] [--at X,Y] [--radius PX]
//       move: a step (3 px, or --step) 60 times a second, back and forth over 600 px around --at
//       circle: 60 steps a second round a circle centred on --at (radius 150 px, or --radius),
//       one turn in 3 s
//       still: a 1 px nudge once a second; idle: no input
//       rest: a short sweep that ends at --at, --settle seconds (default 10) of no input and
//       then until the frames drawn per second hold steady (10 s more at most), then two windows
//       of SECONDS each, printed side by side: equal figures show it has settled
//       --latency: also screenshots each frame near the pointer and reports pointer move ->
//       drawn cursor on screen (the template is the screen around --at after a rest there)
//   tw_screen_probe wake [--trials N] [--settle S] [--step PX] [--at X,Y]
//       pointer move after a rest -> drawn cursor on screen: N times a single step (10 px, or
//       --step) after S seconds (default 2) of no input
//   tw_screen_probe first --at X,Y --pidfile FILE -- COMMAND...
//       starts COMMAND (output discarded) with the pointer at X,Y and reports the time until
//       something is drawn around the pointer; the command's pid goes to FILE
//   tw_screen_probe gone SECONDS --at X,Y -- COMMAND...
//       runs COMMAND (a change of the monitors, say) and reports for how long within SECONDS
//       no cursor is drawn around the pointer
//   tw_screen_probe pss --app PID
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_tree.hpp"
#include "support/x_image.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0, Clock::time_point t1) { return std::chrono::duration<double>(t1 - t0).count(); }

// ---------------------------------------------------------------- /proc

struct ProcSample {
  double cpu = 0;          // seconds of CPU time (user + system, all threads, also finished ones)
  std::map<int, double> switches;  // voluntary context switches (wake-ups) by live thread
};

std::optional<std::string> read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::pair<int, double>> stat_of(int pid) {  // parent, cpu seconds
  auto line = read_line("/proc/" + std::to_string(pid) + "/stat");
  if (!line) return std::nullopt;
  std::istringstream rest(line->substr(line->rfind(')') + 2));
  std::string field;
  int ppid = 0;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) ppid = std::stoi(field);
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return std::make_pair(ppid, static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::map<int, double> switches_of(int pid) {
  std::map<int, double> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) out[std::atoi(e->d_name)] = std::stod(line.substr(line.find(':') + 1));
    }
  }
  closedir(d);
  return out;
}

// Wake-ups between two samples: threads that ended in between are not counted.
double switches_between(const ProcSample& before, const ProcSample& after) {
  double n = 0;
  for (auto [tid, count] : after.switches) {
    auto it = before.switches.find(tid);
    n += count - (it == before.switches.end() ? 0 : it->second);
  }
  return n;
}

std::vector<int> process_tree(int root) {
  std::map<int, int> parent;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    if (auto s = stat_of(pid)) parent[pid] = s->first;
  }
  closedir(d);
  return twbench::descendants_and_self(root, parent);
}

// The program's processes by role: its own, the web process(es), the rest of its tree.
std::string role_of(int pid, int app) {
  if (pid == app) return "main";
  auto comm = read_line("/proc/" + std::to_string(pid) + "/comm").value_or("");
  return comm.starts_with("WebKitWebProc") ? "web" : "other";
}

std::map<int, ProcSample> sample(const std::vector<int>& pids) {
  std::map<int, ProcSample> out;
  for (int pid : pids) {
    if (pid <= 0) continue;
    if (auto s = stat_of(pid)) out[pid] = ProcSample{s->second, switches_of(pid)};
  }
  return out;
}

double pss_mib(int root) {
  double kib = 0;
  for (int pid : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
    }
  }
  return kib / 1024.0;
}

// ---------------------------------------------------------------- screen

struct Root {
  Display* dpy = nullptr;
  Window root = 0;
  int width = 0, height = 0;
  int damage_event = 0;
  Damage damage = 0;

  Root() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
      std::fprintf(stderr, "cannot open the display\n");
      std::exit(1);
    }
    root = DefaultRootWindow(dpy);
    width = DisplayWidth(dpy, DefaultScreen(dpy));
    height = DisplayHeight(dpy, DefaultScreen(dpy));
    int error_base = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &error_base)) {
      std::fprintf(stderr, "no DAMAGE extension\n");
      std::exit(1);
    }
    damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);
  }

  void move_to(int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
  }
  void step(int dx, int dy) {
    XTestFakeRelativeMotionEvent(dpy, dx, dy, CurrentTime);
    XFlush(dpy);
  }

  // Pixels (0xRRGGBB) of a rectangle clipped to the screen; empty if nothing is left of it.
  struct Grab {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int gx, int gy) const { return px[static_cast<std::size_t>((gy - y) * w + (gx - x))]; }
  };
  Grab grab(int x, int y, int w, int h) {
    Grab g;
    g.x = std::max(0, x);
    g.y = std::max(0, y);
    g.w = std::min(width, x + w) - g.x;
    g.h = std::min(height, y + h) - g.y;
    if (g.w <= 0 || g.h <= 0) return Grab{};
    XImage* img = XGetImage(dpy, root, g.x, g.y, static_cast<unsigned>(g.w), static_cast<unsigned>(g.h), AllPlanes,
                            ZPixmap);
    if (!img) return Grab{};
    g.px = twtest::rgb_pixels(img, g.w, g.h);
    XDestroyImage(img);
    return g;
  }
};

// Writes a grab as a PPM image when TW_PROBE_DUMP names a folder (for checking what was seen).
void dump(const Root::Grab& g, const std::string& name) {
  const char* dir = std::getenv("TW_PROBE_DUMP");
  if (!dir || g.px.empty()) return;
  std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
  out << "P6\n" << g.w << " " << g.h << "\n255\n";
  for (std::uint32_t p : g.px) {
    char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

int channel_diff(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d += std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff));
  return d;
}

// Frames the compositor painted on the root: a frame ends with a damage event that says no
// more follow for the same request.
struct FrameCounter {
  long frames = 0;
  double pixels = 0;
  double pixels_now = 0;
  // Reads what is queued, waiting up to timeout_ms for the first event; true when a frame ended.
  bool pump(Root& s, int timeout_ms) {
    if (!XPending(s.dpy) && timeout_ms > 0) {
      pollfd p{ConnectionNumber(s.dpy), POLLIN, 0};
      poll(&p, 1, timeout_ms);
    }
    bool ended = false;
    while (XPending(s.dpy)) {
      XEvent ev;
      XNextEvent(s.dpy, &ev);
      if (ev.type != s.damage_event + XDamageNotify) continue;
      auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      pixels_now += static_cast<double>(d->area.width) * d->area.height;
      if (!d->more) {
        ++frames;
        pixels += pixels_now;
        pixels_now = 0;
        ended = true;
      }
    }
    return ended;
  }
};

// ---------------------------------------------------------------- drawn cursor tracking

// Finds where along a horizontal line the picture around the pointer at rest (the template) is
// drawn now: the shift with the smallest difference.
struct CursorTracker {
  static constexpr int kHalfW = 56, kHalfH = 40;
  int x0 = 0, y0 = 0;
  Root::Grab tmpl;
  int grabs = 0;
  long blank = 0;  // the template's difference from the empty background below it
  void capture(Root& s, int x, int y) {
    x0 = x;
    y0 = y;
    tmpl = s.grab(x - kHalfW, y - kHalfH, 2 * kHalfW, 2 * kHalfH);
    dump(tmpl, "template");
    Root::Grab below = s.grab(x - kHalfW, y + 3 * kHalfH, 2 * kHalfW, 2 * kHalfH);
    blank = 0;
    for (std::size_t i = 0; i < tmpl.px.size() && i < below.px.size(); i += 1) blank += channel_diff(tmpl.px[i], below.px[i]);
    blank /= 2;  // rows are compared every other one
  }
  // The template's centre drawn at x in [lo, hi], as an x coordinate; nullopt when it is not
  // drawn there.
  std::optional<int> locate(Root& s, int lo, int hi) {
    Root::Grab g = s.grab(lo - kHalfW, y0 - kHalfH, hi - lo + 2 * kHalfW, 2 * kHalfH);
    if (g.px.empty()) return std::nullopt;
    if (++grabs % 20 == 0) dump(g, "frame-" + std::to_string(grabs) + "-from-" + std::to_string(lo));
    long best = -1;
    int best_x = x0;
    for (int x = lo; x <= hi; ++x) {
      long sad = 0;
      for (int r = tmpl.y; r < tmpl.y + tmpl.h; r += 2) {
        for (int c = tmpl.x; c < tmpl.x + tmpl.w; ++c) {
          int gx = c - x0 + x;
          if (gx < g.x || gx >= g.x + g.w || r < g.y || r >= g.y + g.h) continue;
          sad += channel_diff(tmpl.at(c, r), g.at(gx, r));
        }
        if (best >= 0 && sad >= best) break;
      }
      if (best < 0 || sad < best) {
        best = sad;
        best_x = x;
      }
    }
    if (best > blank / 2) return std::nullopt;
    return best_x;
  }
};

// ---------------------------------------------------------------- phases

struct Options {
  std::string phase;
  double seconds = 5;
  int app = 0, xserver = 0, compositor = 0;
  int repeat = 1;
  bool latency = false;
  int step = 0;          // px per move; 0: the phase's own
  double settle = -1;    // s of no input before a rest is measured; < 0: the phase's own
  int trials = 6;
  bool sweep = true;     // a rest window starts with the sweep and the settling
  int at_x = -1, at_y = -1;
  int radius = 150;
  std::string pidfile;
  std::vector<std::string> command;
};

using Figures = std::vector<std::pair<std::string, double>>;

// When the rest phase's sweep ended: its windows say how long after it they began.
Clock::time_point last_move;

Figures run_phase(Root& s, const Options& o) {
  const bool circling = o.phase == "circle";
  const bool moving = o.phase == "move" || circling;
  const bool still = o.phase == "still";
  // Start at rest at the same place every run.
  int pos = circling ? o.at_x + o.radius : o.at_x - (o.phase == "move" ? 300 : 0);
  constexpr int kTurnSteps = 180;
  auto on_circle = [&](int n) {
    const double a = 2 * M_PI * n / kTurnSteps;
    return std::make_pair(static_cast<int>(std::lround(o.at_x + o.radius * std::cos(a))),
                          static_cast<int>(std::lround(o.at_y + o.radius * std::sin(a))));
  };
  FrameCounter fc;
  if (o.phase == "rest") {
    if (o.sweep) {
      // The pointer was moved (30 steps out and back at 60 per second), then left alone.
      s.move_to(pos, o.at_y);
      for (int n = 0; n < 60; ++n) {
        s.step(n < 30 ? 3 : -3, 0);
        const auto due = Clock::now() + std::chrono::microseconds(16667);
        while (Clock::now() < due) fc.pump(s, 2);
      }
      last_move = Clock::now();
      const auto settled = Clock::now() + std::chrono::duration<double>(o.settle < 0 ? 10 : o.settle);
      while (Clock::now() < settled) fc.pump(s, 50);
      // What a move starts may outlast the settling time (fades, a band's first frames, the
      // engine's shader compiling on a busy machine): the windows begin once two seconds in a row
      // brought as many frames (one more or less), ten seconds later at most.
      long last = -1;
      for (int extra = 0; extra < 10; ++extra) {
        const long before = fc.frames;
        const auto second = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < second) fc.pump(s, 50);
        const long n = fc.frames - before;
        if (last >= 0 && std::abs(n - last) <= 1) break;
        last = n;
      }
    }
  } else {
    s.move_to(pos, o.at_y);
  }
  // With --latency the template is the cursor as drawn while it moves: the pointer jiggles by
  // 1 px for a while, then the screen is read soon after (before the page calls it idle).
  auto settle_end = Clock::now() + std::chrono::milliseconds(o.phase == "rest" ? 0 : o.latency ? 1000 : 300);
  for (int n = 0; Clock::now() < settle_end; ++n) {
    fc.pump(s, 16);
    if (o.latency) s.step(n % 2 ? -1 : 1, 0);
  }
  if (o.latency) s.move_to(pos, o.at_y);
  auto capture_at = Clock::now() + std::chrono::milliseconds(120);
  while (o.latency && Clock::now() < capture_at) fc.pump(s, 10);
  CursorTracker tracker;
  if (o.latency) tracker.capture(s, pos, o.at_y);
  double quiet_after = 0;
  if (o.phase == "idle" && o.app) {
    // Idle means nothing drawn: wait (up to 8 s) until no frame has come for 2 s.
    const auto start = Clock::now();
    auto last_frame = start;
    while (since(last_frame, Clock::now()) < 2 && since(start, Clock::now()) < 8) {
      if (fc.pump(s, 50)) last_frame = Clock::now();
    }
    quiet_after = since(start, last_frame);
  }
  fc = FrameCounter{};

  std::vector<int> app_tree = o.app ? process_tree(o.app) : std::vector<int>{};
  std::vector<int> others{o.xserver, o.compositor};
  auto before = sample(app_tree);
  auto before_others = sample(others);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration<double>(o.seconds);
  const double period = moving ? 1.0 / 60 : 1.0;
  const int step_px = moving ? (o.step > 0 ? o.step : 3) : 1;
  const int leg_steps = moving ? std::max(1, 600 / step_px) : 1;  // a leg spans 600 px when moving
  int steps = 0, dir = 1;

  struct Move {
    double t;
    int x;
    int dir;
  };
  std::vector<Move> pending;
  std::vector<double> latencies;
  long superseded = 0;
  auto next = t0 + std::chrono::duration<double>(period);
  while (Clock::now() < end) {
    auto now = Clock::now();
    if (circling && now >= next) {
      ++steps;
      auto [x, y] = on_circle(steps);
      s.move_to(x, y);
      next += std::chrono::duration<double>(period);
      continue;
    }
    if ((moving || still) && now >= next) {
      if (steps > 0 && steps % leg_steps == 0) {
        dir = -dir;
        superseded += static_cast<long>(pending.size());  // moves of the last leg never drawn
        pending.clear();
      }
      s.step(dir * step_px, 0);
      pos += dir * step_px;
      ++steps;
      if (o.latency) pending.push_back(Move{since(t0, Clock::now()), pos, dir});
      next += std::chrono::duration<double>(period);
      continue;
    }
    int wait_ms = static_cast<int>(std::chrono::duration<double, std::milli>(std::min(next, end) - now).count());
    bool frame = fc.pump(s, std::max(1, wait_ms));
    if (frame && o.latency && !pending.empty()) {
      double t = since(t0, Clock::now());
      int lo = std::min(pending.front().x, pending.back().x) - 12;
      int hi = std::max(pending.front().x, pending.back().x) + 12;
      std::optional<int> drawn = tracker.locate(s, lo, hi);
      auto shown = [&](const Move& m) { return drawn && m.dir * (*drawn - m.x) >= -1; };
      // A later move drawn means every earlier one was shown by now.
      auto last = std::find_if(pending.rbegin(), pending.rend(), shown);
      if (last != pending.rend()) {
        auto upto = last.base();
        for (auto it = pending.begin(); it != upto; ++it) latencies.push_back(1000 * (t - it->t));
        pending.erase(pending.begin(), upto);
      }
    }
  }
  const double wall = since(t0, Clock::now());
  fc.pump(s, 0);
  const double after_move = since(last_move, t0);

  auto after = sample(app_tree);
  auto after_others = sample(others);
  // Processes that started during the phase count from zero.
  for (int pid : o.app ? process_tree(o.app) : std::vector<int>{}) {
    if (!before.contains(pid) && after.contains(pid) == false) {
      if (auto st = stat_of(pid)) after[pid] = ProcSample{st->second, switches_of(pid)};
    }
  }
  std::map<std::string, double> cpu, sw;
  for (auto& [pid, a] : after) {
    ProcSample b = before.contains(pid) ? before[pid] : ProcSample{};
    std::string role = role_of(pid, o.app);
    cpu[role] += a.cpu - b.cpu;
    sw[role] += switches_between(b, a);
  }
  auto other_cpu = [&](int pid) {
    return after_others.contains(pid) && before_others.contains(pid) ? after_others[pid].cpu - before_others[pid].cpu : 0.0;
  };
  const double pct = 100 / wall;
  Figures f;
  if (o.latency) {
    // Screenshots load the X server: only the screen figures count here.
    std::sort(latencies.begin(), latencies.end());
    double n = static_cast<double>(latencies.size());
    f.emplace_back("frames reaching the screen per second", static_cast<double>(fc.frames) / wall);
    f.emplace_back("pointer move -> drawn cursor on screen, mean (ms)",
                   latencies.empty() ? NAN : std::accumulate(latencies.begin(), latencies.end(), 0.0) / n);
    f.emplace_back("  p95 (ms)", latencies.empty() ? NAN : latencies[latencies.size() * 95 / 100]);
    f.emplace_back("  moves seen drawn (%)",
                   100 * n / std::max(1.0, n + static_cast<double>(superseded) + static_cast<double>(pending.size())));
    return f;
  }
  double program = cpu["main"] + cpu["web"] + cpu["other"];
  if (o.app) {
    f.emplace_back("program, all processes (% of a core)", program * pct);
    f.emplace_back("  main process", cpu["main"] * pct);
    f.emplace_back("  web process", cpu["web"] * pct);
    f.emplace_back("  other processes", cpu["other"] * pct);
  }
  f.emplace_back("X server", other_cpu(o.xserver) * pct);
  f.emplace_back("compositor", other_cpu(o.compositor) * pct);
  f.emplace_back("program + X server + compositor", (program + other_cpu(o.xserver) + other_cpu(o.compositor)) * pct);
  f.emplace_back("frames reaching the screen per second", static_cast<double>(fc.frames) / wall);
  f.emplace_back("pixels per frame", fc.frames ? fc.pixels / static_cast<double>(fc.frames) : 0.0);
  if (o.app) {
    f.emplace_back("program wakeups per second", (sw["main"] + sw["web"] + sw["other"]) / wall);
  }
  if (o.phase == "idle" && o.app) f.emplace_back("(waited for the last frame before, s)", quiet_after);
  if (o.phase == "rest") f.emplace_back("(the window began this long after the move, s)", after_move);
  return f;
}

void print_runs(const std::string& title, const std::vector<Figures>& runs) {
  std::printf("%s%s\n", title.c_str(), runs.size() > 1 ? " (mean [min-max] of the runs)" : "");
  for (std::size_t i = 0; i < runs.front().size(); ++i) {
    std::vector<double> v;
    for (const Figures& r : runs) v.push_back(r[i].second);
    double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    int digits = mean >= 1000 ? 0 : mean >= 10 ? 1 : 2;
    std::printf("  %-50s %10.*f", runs.front()[i].first.c_str(), digits, mean);
    if (runs.size() > 1) std::printf("  [%.*f-%.*f]", digits, *lo, digits, *hi);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The same figures of consecutive windows, one column each.
void print_side_by_side(const std::vector<Figures>& windows) {
  for (std::size_t i = 0; i < windows.front().size(); ++i) {
    std::printf("  %-50s", windows.front()[i].first.c_str());
    for (std::size_t w = 0; w < windows.size(); ++w) {
      double v = windows[w][i].second;
      int digits = v >= 1000 ? 0 : v >= 10 ? 1 : 2;
      std::printf(w ? "  then %.*f" : " %10.*f", digits, v);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The first move after a rest: the pointer loop and the page may both be asleep, and the picture
// at rest may differ from the one in motion (a pack dims its art), so the drawn cursor is looked
// for with both pictures.
Figures wake_phase(Root& s, const Options& o, int step, double rest) {
  int pos = o.at_x;
  s.move_to(pos, o.at_y);
  FrameCounter fc;
  for (int n = 0; n < 60; ++n) {  // about a second of 1 px jiggle: the picture in motion
    fc.pump(s, 16);
    s.step(n % 2 ? -1 : 1, 0);
  }
  s.move_to(pos, o.at_y);
  const auto capture_at = Clock::now() + std::chrono::milliseconds(120);
  while (Clock::now() < capture_at) fc.pump(s, 10);
  CursorTracker moving;
  moving.capture(s, pos, o.at_y);
  std::vector<double> latencies;
  long missed = 0;
  for (int t = 0; t < o.trials; ++t) {
    const auto rested = Clock::now() + std::chrono::duration<double>(rest);
    while (Clock::now() < rested) fc.pump(s, 50);
    CursorTracker resting;
    resting.capture(s, pos, o.at_y);
    const int dir = t % 2 ? -1 : 1;
    const int target = pos + dir * step;
    const auto t0 = Clock::now();
    s.step(dir * step, 0);
    std::optional<double> seen;
    while (!seen && since(t0, Clock::now()) < 2) {
      if (!fc.pump(s, 5)) continue;
      const int lo = std::min(pos, target) - 12, hi = std::max(pos, target) + 12;
      for (CursorTracker* tr : {&moving, &resting}) {
        auto drawn = tr->locate(s, lo, hi);
        if (drawn && dir * (*drawn - target) >= -1) {
          seen = 1000 * since(t0, Clock::now());
          break;
        }
      }
    }
    if (seen) latencies.push_back(*seen);
    else ++missed;
    pos = target;
  }
  Figures f;
  std::sort(latencies.begin(), latencies.end());
  f.emplace_back("mean (ms)", latencies.empty() ? NAN
                                                : std::accumulate(latencies.begin(), latencies.end(), 0.0) /
                                                      static_cast<double>(latencies.size()));
  f.emplace_back("  max (ms)", latencies.empty() ? NAN : latencies.back());
  f.emplace_back("  steps not seen drawn within 2 s", static_cast<double>(missed));
  return f;
}

int first_draw(Root& s, const Options& o) {
  s.move_to(o.at_x, o.at_y);
  // The compositor paints the background only where something changed: a window over the
  // whole screen, mapped and unmapped, leaves it painted everywhere before the program starts.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  Window cover = XCreateWindow(s.dpy, s.root, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  XMapWindow(s.dpy, cover);
  XSync(s.dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XDestroyWindow(s.dpy, cover);
  XSync(s.dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr int kHalf = 48;
  Root::Grab empty = s.grab(o.at_x - kHalf, o.at_y - kHalf, 2 * kHalf, 2 * kHalf);
  FrameCounter fc;
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : o.command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (!o.pidfile.empty()) std::ofstream(o.pidfile) << pid << "\n";
  // The pointer keeps moving by 1 px back and forth, as a hand on the mouse does.
  for (int n = 0; since(t0, Clock::now()) < 30; ++n) {
    fc.pump(s, 16);
    s.step(n % 2 ? -1 : 1, 0);
    Root::Grab now = s.grab(o.at_x - kHalf, o.at_y - kHalf, 2 * kHalf, 2 * kHalf);
    int changed = 0;
    for (std::size_t i = 0; i < now.px.size() && i < empty.px.size(); ++i) changed += channel_diff(now.px[i], empty.px[i]) > 48;
    if (changed >= 30) {
      dump(empty, "first-before");
      dump(now, "first-drawn");
      std::printf("  %-50s %10.0f\n", "start -> first cursor drawn (ms)", 1000 * since(t0, Clock::now()));
      return 0;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::printf("  the program ended before it drew a cursor\n");
      return 1;
    }
  }
  std::printf("  no cursor drawn within 30 s\n");
  return 1;
}

// How long the drawn cursor is missing around the pointer after COMMAND changes something (the
// monitors, say): the pointer jiggles by 1 px, as a hand on the mouse does; a cursor counts as
// drawn when enough pixels of the box around it differ from the empty background.
int gone_after(Root& s, const Options& o) {
  s.move_to(o.at_x, o.at_y);
  constexpr int kHalf = 48;
  // The background far from the pointer, where nothing is drawn.
  Root::Grab far = s.grab(0, s.height - 2 * kHalf, 2 * kHalf, 2 * kHalf);
  auto drawn = [&] {
    Root::Grab now = s.grab(o.at_x - kHalf, o.at_y - kHalf, 2 * kHalf, 2 * kHalf);
    int changed = 0;
    for (std::size_t i = 0; i < now.px.size() && i < far.px.size(); ++i) changed += channel_diff(now.px[i], far.px[i]) > 48;
    return changed >= 30;
  };
  FrameCounter fc;
  int n = 0;
  auto jiggle = [&] {
    fc.pump(s, 16);
    s.step(n++ % 2 ? -1 : 1, 0);
  };
  for (auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;) jiggle();
  const bool before = drawn();
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : o.command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  waitpid(pid, nullptr, 0);
  double missing = 0, last_missing = -1;
  auto prev = Clock::now();
  while (since(t0, Clock::now()) < o.seconds) {
    jiggle();
    const auto now = Clock::now();
    if (!drawn()) {
      missing += since(prev, now);
      last_missing = since(t0, now);
    }
    prev = now;
  }
  std::printf("  %-50s %10s\n", "cursor drawn before the change", before ? "yes" : "no");
  std::printf("  %-50s %10.0f\n", "cursor missing after the change, in all (ms)", 1000 * missing);
  std::printf("  %-50s %10.0f\n", "  last seen missing (ms after the change)", last_missing < 0 ? 0 : 1000 * last_missing);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: see the top of screen_probe.cpp\n");
    return 2;
  }
  Options o;
  o.phase = argv[1];
  int i = 2;
  if (i < argc && std::isdigit(static_cast<unsigned char>(argv[i][0]))) o.seconds = std::atof(argv[i++]);
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--app") o.app = std::atoi(value().c_str());
    else if (a == "--xserver") o.xserver = std::atoi(value().c_str());
    else if (a == "--compositor") o.compositor = std::atoi(value().c_str());
    else if (a == "--repeat") o.repeat = std::max(1, std::atoi(value().c_str()));
    else if (a == "--latency") o.latency = true;
    else if (a == "--step") o.step = std::max(1, std::atoi(value().c_str()));
    else if (a == "--settle") o.settle = std::atof(value().c_str());
    else if (a == "--trials") o.trials = std::max(1, std::atoi(value().c_str()));
    else if (a == "--pidfile") o.pidfile = value();
    else if (a == "--at") std::sscanf(value().c_str(), "%d,%d", &o.at_x, &o.at_y);
    else if (a == "--radius") o.radius = std::max(1, std::atoi(value().c_str()));
    else if (a == "--") {
      o.command.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  if (o.phase == "pss") {
    std::printf("  %-50s %10.1f\n", "memory (PSS) of the program's processes (MiB)", pss_mib(o.app));
    return 0;
  }
  Root s;
  if (o.at_x < 0) {
    o.at_x = std::min(s.width, 1280) / 2;
    o.at_y = s.height / 2;
  }
  if (o.phase == "first") return first_draw(s, o);
  if (o.phase == "gone") return gone_after(s, o);
  if (o.phase == "wake") {
    const int step = o.step > 0 ? o.step : 10;
    const double rest = o.settle < 0 ? 2 : o.settle;
    char head[160];
    std::snprintf(head, sizeof head, "pointer move after %.1f s of rest -> drawn cursor on screen, %d single steps of %d px",
                  rest, o.trials, step);
    print_runs(head, {wake_phase(s, o, step, rest)});
    return 0;
  }
  if (o.phase == "rest") {
    const double settle = o.settle < 0 ? 10 : o.settle;
    std::printf("pointer resting: two windows of %.0f s, from %.0f s after a move once the frames per second hold "
                "steady\n", o.seconds, settle);
    std::vector<Figures> windows;
    windows.push_back(run_phase(s, o));
    o.sweep = false;
    windows.push_back(run_phase(s, o));
    print_side_by_side(windows);
    return 0;
  }
  if (o.phase != "move" && o.phase != "circle" && o.phase != "still" && o.phase != "idle") {
    std::fprintf(stderr, "unknown phase %s\n", o.phase.c_str());
    return 2;
  }
  std::vector<Figures> runs;
  for (int r = 0; r < o.repeat; ++r) runs.push_back(run_phase(s, o));
  const std::string steps = std::to_string(o.step > 0 ? o.step : 3) + " px steps at 60 per second";
  std::string title = o.phase == "circle"  ? "pointer circling, radius " + std::to_string(o.radius) +
                                                  " px round " + std::to_string(o.at_x) + "," + std::to_string(o.at_y) +
                                                  ", 60 steps per second, a turn in 3 s"
                      : o.phase == "move"  ? o.latency ? "pointer moving, " + steps + ", screenshots of each frame"
                                                        : "pointer moving, " + steps
                      : o.phase == "still" ? "pointer nearly still, a 1 px nudge per second"
                                           : "idle, no input";
  char head[160];
  std::snprintf(head, sizeof head, "%s, %d x %.0f s", title.c_str(), o.repeat, o.seconds);
  print_runs(head, runs);
  return 0;
}
