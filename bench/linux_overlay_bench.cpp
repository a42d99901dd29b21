// Figures of the desktop layer on a real X server (run through bench/run):
//   latency   pointer move -> overlay page receives qlo:cursor (8 ms polling included)
//   cpu       main-thread and process CPU with the pointer resting and moving
//   memory    PSS of the process tree with one and with two overlays
// It drives the real overlay page with a small stand-in for the core: one overlay per monitor,
// the start-up values on qlo:overlay_ready, and an 8 ms pointer loop sending qlo:cursor.
#include "platform/linux/internal.hpp"
#include "platform/linux/linux_platform.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

using namespace tw::platform;
using namespace tw::platform::linux_impl;
using Steady = std::chrono::steady_clock;

namespace {

// Page listeners by window, as the core's router keeps them (targets ignored: one page each).
struct MiniCore : PageSink {
  Platform p;
  std::mutex mu;
  std::map<std::string, std::multimap<std::string, std::uint64_t>> listeners;
  std::function<void(const std::string& window, const std::string& event, const std::string& payload)> on_emit;

  void page_listen(const std::string& w, std::uint64_t id, const std::string& e,
                   const std::optional<std::string>&) override {
    std::lock_guard lock(mu);
    listeners[w].emplace(e, id);
  }
  void page_unlisten(const std::string&, std::uint64_t) override {}
  void page_emit(const std::string& w, const std::string& e, const std::string& payload) override {
    if (e == "qlo:overlay_ready") {
      const char* pack = std::getenv("TW_BENCH_PACK");
      send(w, "qlo:pack", std::string("\"") + (pack ? pack : "brand") + "\"");
      send(w, "qlo:enabled", "true");
      send(w, "qlo:spotlight", "false");
      send(w, "qlo:precision", "false");
      send(w, "qlo:lerp", "0.55");
      send(w, "qlo:scale", "1");
    }
    if (on_emit) on_emit(w, e, payload);
  }
  void page_invoke(const std::string&, const std::string&, const std::string&, std::unique_ptr<Reply> r) override {
    r->error("no commands here");
  }
  void page_loaded(const std::string& w) override {
    std::lock_guard lock(mu);
    listeners.erase(w);
  }
  void send(const std::string& w, const std::string& e, const std::string& payload) {
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard lock(mu);
      auto& l = listeners[w];
      for (auto [it, end] = l.equal_range(e); it != end; ++it) ids.push_back(it->second);
    }
    p.pages->deliver(w, e, payload, ids);
  }
  bool ready(const std::string& w) {
    std::lock_guard lock(mu);
    return listeners.contains(w) && listeners[w].contains("qlo:cursor");
  }
};

constexpr const char* kEchoPage = R"HTML(<!doctype html><html><body style="background:transparent"><script>
(async () => {
  const b = window.twBridge;
  await b.listen('qlo:cursor', (v) => b.emit('echo', v.x));
  await b.emit('qlo:overlay_ready', b.label);
})();
</script></body></html>)HTML";

double cpu_seconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<int> process_tree(int root) {
  std::map<int, int> parent;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  closedir(d);
  std::vector<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, pp] : parent) {
      if (std::find(tree.begin(), tree.end(), pp) != tree.end() && std::find(tree.begin(), tree.end(), pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  return tree;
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

double tree_cpu(int root) {
  double s = 0;
  for (int pid : process_tree(root)) {
    double c = cpu_seconds("/proc/" + std::to_string(pid) + "/stat");
    if (getenv("TW_BENCH_DEBUG")) std::fprintf(stderr, "  pid %d cpu %.2f\n", pid, c);
    s += c;
  }
  return s;
}

// Runs the loop (sleeping in it, as the program does) until pred holds or time is up.
template <typename Pred>
bool spin_until(Pred pred, double seconds) {
  auto end = Steady::now() + std::chrono::duration<double>(seconds);
  guint tick = g_timeout_add(1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!pred() && Steady::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return pred();
}

void spin_for(double seconds) {
  guint done = 0;
  bool over = false;
  done = g_timeout_add(static_cast<guint>(seconds * 1000), [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
  (void)done;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "all";
  Platform p = make_platform(argc, argv);
  auto* windows = static_cast<LinuxWindows*>(p.windows);
  MiniCore core;
  core.p = p;
  p.pages->set_sink(&core);
  if (mode == "latency" || mode == "cpu-blank" || mode == "idle-blank") {
    windows->set_page_source([](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
      if (path == "/index.html") return std::make_pair(std::string(kEchoPage), std::string("text/html"));
      return std::nullopt;
    });
  }

  auto monitors = p.monitors->list();
  if (!monitors || monitors->empty()) {
    std::fprintf(stderr, "no monitors\n");
    return 1;
  }
  auto make_overlay = [&](std::size_t i) {
    const MonitorInfo& m = (*monitors)[i];
    WindowSpec s;
    s.label = i == 0 ? "overlay" : "overlay-" + std::to_string(i);
    s.url = "index.html";
    s.overlay = true;
    s.x = m.x;
    s.y = m.y;
    s.width = m.width;
    s.height = m.height;
    s.visible = true;
    auto r = p.windows->create(s);
    if (!r) {
      std::fprintf(stderr, "overlay: %s\n", r.error().c_str());
      std::exit(1);
    }
    if (!spin_until([&] { return core.ready(s.label); }, 30)) {
      std::fprintf(stderr, "overlay page did not get ready\n");
      std::exit(1);
    }
  };

  // The core's pointer loop, reduced to what reaches the page.
  std::atomic<bool> pointer_on{false};
  std::thread([&] {
    Point last{INT32_MIN, INT32_MIN};
    while (true) {
      if (pointer_on) {
        if (auto pos = p.pointer->position(); pos && !(*pos == last)) {
          last = *pos;
          for (std::size_t i = 0; i < monitors->size(); ++i) {
            const MonitorInfo& m = (*monitors)[i];
            if (pos->x >= m.x && pos->x < m.x + m.width && pos->y >= m.y && pos->y < m.y + m.height) {
              std::string label = i == 0 ? "overlay" : "overlay-" + std::to_string(i);
              core.send(label, "qlo:cursor",
                        "{\"x\":" + std::to_string((pos->x - m.x) / m.scale) + ",\"y\":" +
                            std::to_string((pos->y - m.y) / m.scale) + "}");
            }
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
  }).detach();

  // Moves as a pointing device does (a warp is not input and is only noticed by the slow check).
  Display* mover = XOpenDisplay(nullptr);
  auto warp = [&](int x, int y) {
    XTestFakeMotionEvent(mover, -1, x, y, CurrentTime);
    XFlush(mover);
  };

  const int main_tid = static_cast<int>(syscall(SYS_gettid));
  const std::string main_stat = "/proc/self/task/" + std::to_string(main_tid) + "/stat";

  if (mode == "latency") {
    make_overlay(0);
    pointer_on = true;
    std::atomic<int> echoed{-1};
    core.on_emit = [&](const std::string&, const std::string& e, const std::string& payload) {
      if (e == "echo") echoed = static_cast<int>(std::lround(std::stod(payload)));
    };
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
      int x = 100 + (i % 2) * 300 + i;
      echoed = -1;
      auto t0 = Steady::now();
      warp(x, 300);
      if (!spin_until([&] { return echoed == x; }, 2)) continue;
      ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      spin_for(0.005 + (i % 7) * 0.001);  // spread the moves over the polling phase
    }
    std::sort(ms.begin(), ms.end());
    double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::printf("latency pointer move -> page: n=%zu mean %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n", ms.size(),
                mean, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    std::fflush(stdout);
    _exit(0);
  }

  // cpu and memory with the real overlay page
  make_overlay(0);
  if (mode.starts_with("idle")) {
    pointer_on = true;
    while (true) g_main_context_iteration(nullptr, TRUE);
  }
  pointer_on = true;
  warp(640, 400);
  spin_for(10);  // let the page settle
  double pss_one = pss_mib(getpid());
  auto measure = [&](double seconds, bool moving) {
    double m0 = cpu_seconds(main_stat), t0 = tree_cpu(getpid());
    auto start = Steady::now();
    int step = 0;
    if (!moving) spin_for(seconds);  // resting: the loop sleeps as the program's does
    while (moving && Steady::now() - start < std::chrono::duration<double>(seconds)) {
      {
        double a = step++ * 0.05;
        warp(640 + static_cast<int>(300 * std::cos(a)), 400 + static_cast<int>(200 * std::sin(a)));
      }
      spin_for(0.016);
    }
    double wall = std::chrono::duration<double>(Steady::now() - start).count();
    return std::make_pair(100 * (cpu_seconds(main_stat) - m0) / wall, 100 * (tree_cpu(getpid()) - t0) / wall);
  };
  auto [rest_main, rest_tree] = measure(10, false);
  auto [move_main, move_tree] = measure(5, true);
  std::printf("cpu at rest: main thread %.2f %%, process tree %.2f %% of one core\n", rest_main, rest_tree);
  std::printf("cpu moving (60 Hz pointer): main thread %.1f %%, process tree %.1f %% of one core\n", move_main,
              move_tree);
  if (monitors->size() > 1) {
    make_overlay(1);
    spin_for(3);
    std::printf("memory (PSS, process tree): one overlay %.0f MiB, two overlays %.0f MiB\n", pss_one, pss_mib(getpid()));
  } else {
    std::printf("memory (PSS, process tree): one overlay %.0f MiB\n", pss_one);
  }
  std::fflush(stdout);
  _exit(0);
}
