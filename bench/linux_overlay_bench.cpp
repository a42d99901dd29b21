// Pointer move -> overlay page receives qlo:cursor (8 ms polling included), on a real X server
// (run through bench/run; what reaches the screen is measured there with the whole program).
// A small stand-in for the core drives a blank page that echoes each position: one overlay,
// and an 8 ms pointer loop sending qlo:cursor.
#include "platform/linux/internal.hpp"
#include "platform/linux/linux_platform.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

using namespace tw::platform;
using namespace tw::platform::linux_impl;
using Steady = std::chrono::steady_clock;

namespace {

// Page listeners by window, as the core's router keeps them (targets ignored: one page each).
struct MiniCore : PageSink {
  // Copied in from main after construction; send delivers through its pages member.
  Platform p;
  std::mutex mu;
  // Window label, then event name, then the ids of the page's listeners for it; a multimap keeps
  // several listeners of one event.
  std::map<std::string, std::multimap<std::string, std::uint64_t>> listeners;
  std::function<void(const std::string& window, const std::string& event, const std::string& payload)> on_emit;

  // Records the listener under its window and event; the target argument is ignored, as each
  // window has a single page.
  Result<> page_listen(const std::string& w, std::uint64_t id, const std::string& e,
                       const std::optional<std::string>&) override {
    std::lock_guard lock(mu);
    listeners[w].emplace(e, id);
    return {};
  }
  void page_unlisten(const std::string&, std::uint64_t) override {}
  Result<> page_emit(const std::string& w, const std::string& e, const std::string& payload) override {
    // When a page announces itself ready, it is answered with the pack (TW_BENCH_PACK, else
    // "brand", quoted as a JSON string) and fixed settings, before on_emit sees the event.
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
    return {};
  }
  void page_invoke(const std::string&, const std::string&, const std::string&, std::unique_ptr<Reply> r) override {
    r->error("no commands here");
  }
  // A page that loads anew registers its listeners again, so the old ids are dropped and ready()
  // stays false until the new page listens.
  void page_loaded(const std::string& w) override {
    std::lock_guard lock(mu);
    listeners.erase(w);
  }
  // Copies the matching ids while holding mu and delivers after releasing it; with no listener for
  // the event, deliver gets an empty id list.
  void send(const std::string& w, const std::string& e, const std::string& payload) {
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard lock(mu);
      auto& l = listeners[w];
      for (auto [it, end] = l.equal_range(e); it != end; ++it) ids.push_back(it->second);
    }
    p.pages->deliver(w, e, payload, ids);
  }
  // True once the window's page listens for qlo:cursor; the echo page does that before it emits
  // qlo:overlay_ready.
  bool ready(const std::string& w) {
    std::lock_guard lock(mu);
    return listeners.contains(w) && listeners[w].contains("qlo:cursor");
  }
};

// Echoes each qlo:cursor back as an 'echo' event that carries only v.x, so the benchmark matches
// echoes by x alone.
constexpr const char* kEchoPage = R"HTML(<!doctype html><html><body style="background:transparent"><script>
(async () => {
  const b = window.twBridge;
  await b.listen('qlo:cursor', (v) => b.emit('echo', v.x));
  await b.emit('qlo:overlay_ready', b.label);
})();
</script></body></html>)HTML";

// Runs the loop (sleeping in it, as the program does) until pred holds or time is up.
template <typename Pred>
bool spin_until(Pred pred, double seconds) {
  auto end = Steady::now() + std::chrono::duration<double>(seconds);
  // A 1 ms timer means the blocking iteration returns at least every millisecond, so pred is
  // rechecked even when nothing else wakes the loop.
  guint tick = g_timeout_add(1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!pred() && Steady::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return pred();
}

// Runs the loop for a fixed time; the timer sets `over` once and removes itself, so the flag on
// the stack is not touched after return.
void spin_for(double seconds) {
  bool over = false;
  g_timeout_add(static_cast<guint>(seconds * 1000), [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  Platform p = make_platform(argc, argv);
  auto* windows = static_cast<LinuxWindows*>(p.windows);
  MiniCore core;
  core.p = p;
  p.pages->set_sink(&core);
  windows->set_page_source([](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    if (path == "/index.html") return std::make_pair(std::string(kEchoPage), std::string("text/html"));
    return std::nullopt;
  });

  auto monitors = p.monitors->list();
  if (!monitors || monitors->empty()) {
    std::fprintf(stderr, "no monitors\n");
    return 1;
  }
  // Labels follow the pointer thread's rule: "overlay" for monitor 0, "overlay-N" for the others.
  // The program exits if creation fails or the page is not ready within 30 s.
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
  // Every 8 ms it sends the position, if it changed, to the overlay of the monitor holding it, in
  // that monitor's coordinates divided by its scale. For example, a pointer at 1500,300 on a
  // monitor at 1280,0 with scale 2 is sent as x 110, y 150. The thread is detached and only stops
  // when the process ends.
  std::thread([&] {
    // A start no real position equals, so the first position read is always sent.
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
  // XTest motion is real input, unlike a warp; screen -1 means the current screen.
  auto warp = [&](int x, int y) {
    XTestFakeMotionEvent(mover, -1, x, y, CurrentTime);
    XFlush(mover);
  };

  make_overlay(0);
  pointer_on = true;
  std::atomic<int> echoed{-1};
  core.on_emit = [&](const std::string&, const std::string& e, const std::string& payload) {
    if (e == "echo") echoed = static_cast<int>(std::lround(std::stod(payload)));
  };
  std::vector<double> ms;
  // x alternates widely and never repeats (i=0 gives 100, i=1 gives 401, i=2 gives 102), so an
  // echo of an earlier move cannot match.
  for (int i = 0; i < 200; ++i) {
    int x = 100 + (i % 2) * 300 + i;
    // Cleared before the move so that only the echo of this move can satisfy the wait.
    echoed = -1;
    auto t0 = Steady::now();
    warp(x, 300);
    // A move not echoed within 2 s is dropped, so n can be below 200.
    if (!spin_until([&] { return echoed == x; }, 2)) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    spin_for(0.005 + (i % 7) * 0.001);  // spread the moves over the polling phase
  }
  // Sorted so that the median and p95 can be read by index; with n=200, p95 is ms[190].
  std::sort(ms.begin(), ms.end());
  double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("latency pointer move -> page: n=%zu mean %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n", ms.size(),
              mean, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  std::fflush(stdout);
  // Ends at once without destructors, while the pointer thread is still running.
  _exit(0);
}
