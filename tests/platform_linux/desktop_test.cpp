// The desktop layer against a private X server: webviews and the page bridge, overlays,
// monitors, shortcuts, pointer and taps. Each test runs in its own process (ctest), so each
// starts its own server.
#include "platform/linux/internal.hpp"
#include "platform/headless/headless.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/spotlight.hpp"
#include "overlay/overlays.hpp"
#include "shell/app.hpp"
#include "support/xvfb_framebuffer.hpp"
#include "xserver.hpp"

#include <dirent.h>
#include <malloc.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

using namespace tw::platform;
using namespace tw::platform::linux_impl;
using nlohmann::json;

namespace {

constexpr const char* kTestPage = R"HTML(<!doctype html><html><body><script>
const seen = [];
(async () => {
  const b = window.twBridge;
  await b.listen('ping', (v) => b.emit('pong', {got: v, label: b.label}), {target: b.label});
  await b.listen('mark', (v) => seen.push('m' + v));
  await b.listen('qlo:cursor', (v) => seen.push('c' + v.x));
  await b.listen('done', () => b.emit('seen', seen));
  let sum; try { sum = await b.invoke('add', {a: 2, b: 3}); } catch (e) { sum = 'error ' + e; }
  let err; try { await b.invoke('fail', {}); err = 'resolved'; } catch (e) { err = e; }
  await b.emit('ready', {sum, err, secure: window.isSecureContext, label: b.label, role: b.role, undef: undefined,
                         width: innerWidth, ratio: devicePixelRatio});
  await b.emit('nothing');
})();
</script></body></html>)HTML";

// A page that is refused a listen, and that holds a frame of another origin (a sandboxed frame
// has an opaque one) talking to the bridge's channel directly.
constexpr const char* kHostilePage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const b = window.twBridge;
  let listen;
  try { await b.listen('any', () => {}); listen = 'resolved'; } catch (e) { listen = String(e); }
  const frame = await new Promise((resolve) => {
    addEventListener('message', (e) => resolve(e.data));
    const f = document.createElement('iframe');
    f.sandbox = 'allow-scripts';
    f.srcdoc = `<script>(async () => {
      const c = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tw;
      if (!c) return parent.postMessage('no channel', '*');
      const forged = {k: 'emit', event: 'forged', payload: '1'};
      let r; try { r = "answered " + await c.postMessage(JSON.stringify(forged)); } catch (e) { r = "failed " + e; }
      parent.postMessage(r, '*');
    })();<\/script>`;
    document.body.append(f);
  });
  await b.emit('report', {listen, frame});
})();
</script></body></html>)HTML";

struct Recorder : PageSink {
  struct Listen {
    std::string window;
    std::uint64_t id;
    std::string event;
    std::optional<std::string> target;
  };
  std::vector<Listen> listens;
  std::vector<std::string> loaded;
  std::vector<std::tuple<std::string, std::string, std::string>> emits;  // window, event, payload

  // A window outside the permissions may not listen.
  Result<> page_listen(const std::string& w, std::uint64_t id, const std::string& e,
                       const std::optional<std::string>& t) override {
    if (w == "stranger") return std::unexpected("event:listen not allowed on window " + w);
    listens.push_back({w, id, e, t});
    return {};
  }
  void page_unlisten(const std::string&, std::uint64_t) override {}
  Result<> page_emit(const std::string& w, const std::string& e, const std::string& p) override {
    emits.emplace_back(w, e, p);
    return {};
  }
  void page_invoke(const std::string&, const std::string& cmd, const std::string& args,
                   std::unique_ptr<Reply> reply) override {
    if (cmd == "add") {
      // Answered later from another thread, as a task would.
      auto a = json::parse(args);
      std::thread([r = std::move(reply), sum = a["a"].get<int>() + a["b"].get<int>()] { r->ok(std::to_string(sum)); })
          .detach();
    } else {
      reply->error("不行");
    }
  }
  void page_loaded(const std::string& w) override { loaded.push_back(w); }

  std::optional<std::string> emitted(const std::string& window, const std::string& event) const {
    for (const auto& [w, e, p] : emits) {
      if (w == window && e == event) return p;
    }
    return std::nullopt;
  }
  std::uint64_t listener(const std::string& window, const std::string& event) const {
    for (const auto& l : listens) {
      if (l.window == window && l.event == event) return l.id;
    }
    return 0;
  }
};

// Runs the main loop until the condition holds or the time is up.
template <typename Pred>
bool spin_till(Pred pred, std::chrono::steady_clock::time_point end) {
  while (!pred() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// Waits for what must come: the limit, given as on an idle machine, grows with the load.
template <typename Pred>
bool spin_until(Pred pred, double seconds = 20) {
  return spin_till(pred, std::chrono::steady_clock::now() + twtest::wait_limit(seconds));
}

// Runs the main loop for a spell in which something must not happen.
void spin_for(std::chrono::milliseconds spell) {
  spin_till([] { return false; }, std::chrono::steady_clock::now() + spell);
}

// Tells when the page loses the focus (a page recording a shortcut ends the recording then) and
// which keys with Ctrl and Alt reach it.
constexpr const char* kKeysPage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const b = window.twBridge;
  addEventListener('blur', () => b.emit('blurred', {}));
  addEventListener('focus', () => b.emit('focused', {}));
  addEventListener('keydown', (e) => { if (e.ctrlKey && e.altKey && e.key !== 'Control' && e.key !== 'Alt') b.emit('key', e.key); });
  // The keys going down (+) and up (-) from a press of Ctrl to its release.
  let keys = [];
  addEventListener('keydown', (e) => {
    if (e.code === 'ControlLeft') keys = [];
    keys.push('+' + e.code);
  });
  addEventListener('keyup', (e) => {
    keys.push('-' + e.code);
    if (e.code === 'ControlLeft') b.emit('keys', keys.join(' '));
  });
  await b.emit('ready', {focused: document.hasFocus()});
})();
</script></body></html>)HTML";

// Draws a 20 px red square at each position the page is sent, and a blue layer over the whole
// monitor while "wide" is on (sized as the overlay page's spreading layers are: the shifted body
// is a single pixel). "spread" draws a green dot beside the square that moves with it but is
// not marked to: the window grows to the wider square, with a new offset.
constexpr const char* kDrawPage = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: transparent; }
#dot { position: fixed; left: 0; top: 0; width: 20px; height: 20px; background: #ff0000; }
#wide { position: fixed; left: 0; top: 0; width: var(--tw-mon-w, 100%); height: var(--tw-mon-h, 100%); background: #0000ff; display: none; }
#far { position: fixed; left: 0; top: 0; width: 10px; height: 10px; background: #00ff00; display: none; }
</style></head><body><div id="wide"></div><div id="far"></div><div id="dot"></div><script>
(async () => {
  const b = window.twBridge;
  const dot = document.getElementById('dot'), wide = document.getElementById('wide'), far = document.getElementById('far');
  // Drawn at the cursor where it is smoothed natively (gx, gy), else at the pointer. A glide only
  // says the pointer moves on: the window carries what is drawn.
  await b.listen('qlo:cursor', (v) => v.glide || requestAnimationFrame(() => {
    dot.style.transform = 'translate(' + (v.gx ?? v.x) + 'px,' + (v.gy ?? v.y) + 'px)';
    far.style.transform = 'translate(' + ((v.gx ?? v.x) - 150) + 'px,' + (v.gy ?? v.y) + 'px)';
  }), {target: b.label});
  // The cursor is smoothed natively (1: pinned to the pointer) and all that is drawn moves with it.
  await b.listen('glide', async (v) => {
    await b.motion(v, true);
    b.emit('glided', {});
  });
  await b.listen('wide', (v) => {
    wide.style.display = v ? 'block' : 'none';
    const r = document.body.getBoundingClientRect();
    b.emit('body', {w: r.width, h: r.height});
  });
  // As "glide", for a page that is never still.
  await b.listen('lively', async (v) => {
    await b.motion(v, false);
    b.emit('glided', {});
  });
  // Once the page has told the new offset of the wider square it draws nothing for this long (a
  // page slow to draw at the new size), and says so first.
  let slow = 0;
  const channel = window.webkit.messageHandlers.tw, post = channel.postMessage.bind(channel);
  channel.postMessage = (text) => {
    const r = post(text);
    const m = JSON.parse(text);
    if (slow && m.k === 'view' && m.follow && m.ox === 256) {
      const end = performance.now() + slow;
      slow = 0;
      b.emit('announced', {});
      while (performance.now() < end) {}
    }
    return r;
  };
  await b.listen('spread', (ms) => {
    slow = ms;
    far.style.display = 'block';
  });
  await b.listen('follow', (v) => { if (v) dot.setAttribute('data-tw-follow', ''); else dot.removeAttribute('data-tw-follow'); });
  // The square is the decorated cursor; the window fades out or in, the square drawn all along.
  await b.listen('cursor', () => requestAnimationFrame(() => dot.setAttribute('data-tw-cursor', '')));
  await b.listen('fade', async (on) => b.emit(on ? 'faded-in' : 'faded-out', await b.fade(on, 60)));
  // Keeps the page from drawing for a while.
  await b.listen('stall', (ms) => {
    const end = performance.now() + ms;
    while (performance.now() < end) {}
    b.emit('unstalled', {});
  });
  await b.emit('ready', {});
})();
</script></body></html>)HTML";
// Draws a band-like box (with the band's shadow) at the rectangle it is sent, none for null.
constexpr const char* kBoxPage = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: transparent; }
#box { position: fixed; display: none; border: 2px solid #ff0000; box-shadow: 0 10px 30px rgba(0, 0, 0, .22); }
</style></head><body><div id="box"></div><script>
(async () => {
  const b = window.twBridge;
  const box = document.getElementById('box');
  await b.listen('box', (r) => requestAnimationFrame(() => {
    box.style.display = r ? 'block' : 'none';
    if (r) Object.assign(box.style, { left: r.x + 'px', top: r.y + 'px', width: r.w + 'px', height: r.h + 'px' });
  }), {target: b.label});
  await b.emit('ready', {role: b.role});
})();
</script></body></html>)HTML";

// Whether the X server has the window mapped (viewable), asked on a connection of our own.
bool x_mapped(std::uint64_t id) {
  if (id == 0) return false;
  Display* d = XOpenDisplay(nullptr);
  XWindowAttributes a{};
  bool viewable = XGetWindowAttributes(d, static_cast<Window>(id), &a) && a.map_state == IsViewable;
  XCloseDisplay(d);
  return viewable;
}

class DesktopBase : public ::testing::Test {
 protected:
  void bring_up(bool composited) {
    ASSERT_TRUE(x.start(composited)) << x.why;
    before_platform();
    static char arg0[] = "tumblewisp";
    static char* argv[] = {arg0, nullptr};
    p = make_platform(1, argv);
    if (composited) {
      ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
    }
    windows = static_cast<LinuxWindows*>(p.windows);
    windows->set_page_source([](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
      if (path == "/test.html") return std::make_pair(std::string(kTestPage), std::string("text/html; charset=utf-8"));
      if (path == "/draw.html") return std::make_pair(std::string(kDrawPage), std::string("text/html; charset=utf-8"));
      if (path == "/hostile.html") return std::make_pair(std::string(kHostilePage), std::string("text/html; charset=utf-8"));
      if (path == "/keys.html") return std::make_pair(std::string(kKeysPage), std::string("text/html; charset=utf-8"));
      if (path == "/box.html") return std::make_pair(std::string(kBoxPage), std::string("text/html; charset=utf-8"));
      return std::nullopt;
    });
    windows->set_sink(&sink);
  }

  void TearDown() override { twtest::end_quietly_when_the_display_goes(); }
  // What the display holds before the program's platform opens it.
  virtual void before_platform() {}

  // A visible, decorated window with the test page.
  static WindowSpec toplevel(const std::string& label, const std::string& title) {
    WindowSpec s;
    s.label = label;
    s.url = "test.html";
    s.title = title;
    s.visible = true;
    return s;
  }

  WindowSpec overlay(const std::string& label, int x = 0) {
    WindowSpec s;
    s.label = label;
    s.url = "test.html";
    s.overlay = true;
    s.x = x;
    s.width = 640;
    s.height = 400;
    s.visible = true;
    return s;
  }

  // A variable of the environment the web process started with, once an overlay page is up.
  std::optional<std::string> web_process_variable(const std::string& name);

  twtest::XServer x;
  Platform p;
  LinuxWindows* windows = nullptr;
  Recorder sink;
};

// A desktop with a compositing manager, and one without.
class Desktop : public DesktopBase {
  void SetUp() override { bring_up(true); }
};
class BareDesktop : public DesktopBase {
  void SetUp() override { bring_up(false); }
};
// A display whose windows GDK scales by two.
class ScaledDesktop : public DesktopBase {
  void SetUp() override {
    setenv("GDK_SCALE", "2", 1);
    bring_up(true);
  }
};

std::vector<int> web_processes_of_this_process() {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    if (ppid == getpid() && comm.starts_with("WebKitWebProces")) pids.push_back(std::atoi(e->d_name));
  }
  closedir(d);
  return pids;
}

// One variable of a process's environment as it started. The loader splits GLIBC_TUNABLES in
// place at each ':', so the tunables that follow it as entries of their own belong to it.
std::optional<std::string> environment_of(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::string entry;
  std::optional<std::string> value;
  while (std::getline(in, entry, '\0')) {
    if (value) {
      if (name != "GLIBC_TUNABLES" || !entry.starts_with("glibc.")) break;
      *value += ':' + entry;
    } else if (entry.starts_with(name + "=")) {
      value = entry.substr(name.size() + 1);
    }
  }
  return value;
}

std::optional<std::string> DesktopBase::web_process_variable(const std::string& name) {
  if (!sink.emitted("overlay", "ready")) {  // the first question opens the page
    EXPECT_TRUE(p.windows->create(overlay("overlay")).has_value());
    EXPECT_TRUE(spin_until([&] { return sink.emitted("overlay", "ready").has_value(); }));
  }
  auto web = web_processes_of_this_process();
  EXPECT_EQ(web.size(), 1u);
  return web.empty() ? std::nullopt : environment_of(web[0], name);
}

TEST_F(Desktop, PageBridgeCarriesListensEmitsInvokesAndEvents) {
  ASSERT_TRUE(p.windows->create(overlay("overlay")).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "nothing").has_value(); }));

  EXPECT_EQ(sink.loaded, std::vector<std::string>{"overlay"});
  ASSERT_EQ(sink.listens.size(), 4u);
  EXPECT_EQ(sink.listens[0].event, "ping");
  EXPECT_EQ(sink.listens[0].target, std::optional<std::string>("overlay"));
  EXPECT_EQ(sink.listens[1].target, std::nullopt);
  auto ready = json::parse(*sink.emitted("overlay", "ready"));
  // An overlay's view starts as the page's square at the monitor's corner, one column wider: the
  // page numbers its frames there.
  EXPECT_EQ(ready, json::parse(R"({"sum":5,"err":"不行","secure":true,"label":"overlay","role":"","width":257,"ratio":1})"));
  EXPECT_EQ(*sink.emitted("overlay", "nothing"), "null");

  // The payload goes to the page inside the batch's own JSON text: quotes, brackets, text outside
  // ASCII and line separators come through as sent.
  p.pages->deliver("overlay", "ping", R"("hi \"there\"]] 你好\u2028</script>")", {sink.listener("overlay", "ping")});
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "pong").has_value(); }));
  EXPECT_EQ(json::parse(*sink.emitted("overlay", "pong")),
            json::parse(R"({"got":"hi \"there\"]] 你好\u2028</script>","label":"overlay"})"));
}

TEST_F(Desktop, BridgeRefusalsFailInThePageAndOtherOriginsAreNotHeard) {
  WindowSpec spec = overlay("stranger");
  spec.url = "hostile.html";
  ASSERT_TRUE(p.windows->create(spec).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("stranger", "report").has_value(); }));
  auto report = json::parse(*sink.emitted("stranger", "report"));
  EXPECT_EQ(report["listen"], "event:listen not allowed on window stranger");
  EXPECT_TRUE(report["frame"].get<std::string>().starts_with("answered ")) << report;  // the channel was reached
  EXPECT_FALSE(sink.emitted("stranger", "forged").has_value());
  EXPECT_TRUE(sink.listens.empty());
}

TEST_F(Desktop, EventsKeepSendOrderAndOnlyStaleCursorPositionsAreReplaced) {
  ASSERT_TRUE(p.windows->create(overlay("overlay")).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "nothing").has_value(); }));
  auto cursor = sink.listener("overlay", "qlo:cursor");
  auto mark = sink.listener("overlay", "mark");
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < 300; ++i) {
      p.pages->deliver("overlay", "qlo:cursor", R"({"x":)" + std::to_string(i) + R"(,"y":0})", {cursor});
      if (i % 10 == 0) p.pages->deliver("overlay", "mark", std::to_string(i), {mark});
    }
    p.pages->deliver("overlay", "done", "null", {sink.listener("overlay", "done")});
    sent = true;
  });
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "seen").has_value(); }));
  sender.join();
  std::vector<std::string> seen = json::parse(*sink.emitted("overlay", "seen"));

  std::vector<int> marks;
  int last_mark = -1, last_cursor = -1;
  for (const std::string& s : seen) {
    int v = std::stoi(s.substr(1));
    if (s[0] == 'm') {
      marks.push_back(v);
      last_mark = v;
    } else {
      EXPECT_GT(v, last_cursor) << "positions arrive in send order";
      EXPECT_GE(v, last_mark) << "a position never overtakes a later event";
      last_cursor = v;
    }
  }
  std::vector<int> want;
  for (int i = 0; i < 300; i += 10) want.push_back(i);
  EXPECT_EQ(marks, want) << "no other event is dropped or reordered";
  EXPECT_EQ(last_cursor, 299) << "the newest position always arrives";
}

// Bytes this process holds from malloc, mapped blocks included.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST_F(Desktop, BatchesSentToAPageAreNotKeptOnceItHasThem) {
  ASSERT_TRUE(p.windows->create(overlay("overlay")).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "nothing").has_value(); }));
  const auto ping = sink.listener("overlay", "ping");
  // Each ping is a batch of its own: the next goes once the page has answered the last.
  const std::string payload = json(std::string(64 * 1024, 'x')).dump();
  auto round_trips = [&](int n) {
    for (int i = 0; i < n; ++i) {
      sink.emits.clear();
      p.pages->deliver("overlay", "ping", payload, {ping});
      if (!spin_until([&] { return sink.emitted("overlay", "pong").has_value(); })) return false;
    }
    sink.emits.clear();
    return true;
  };
  ASSERT_TRUE(round_trips(5));  // what the first sends leave in caches
  const std::size_t before = heap_in_use();
  constexpr int kRounds = 40;
  ASSERT_TRUE(round_trips(kRounds));
  const std::size_t after = heap_in_use();
  // A batch kept is at least its payload: the sends would have kept some 2.5 MiB.
  EXPECT_LT(after, before + kRounds * payload.size() / 4) << "grew " << (after - before) / 1024 << " KiB";
}

TEST_F(Desktop, ViewsShareOneWebProcessAndClosedWindowsAreForgotten) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  p.windows->set_event_handler([&](WindowEvent& e) { events.emplace_back(e.label, e.kind); });
  ASSERT_TRUE(p.windows->create(overlay("overlay")).has_value());
  ASSERT_TRUE(p.windows->create(overlay("overlay-1", 640)).has_value());
  WindowSpec settings;
  settings.label = "settings";
  settings.url = "test.html";
  settings.title = "Tumblewisp 设置";
  settings.width = 440;
  settings.height = 740;
  settings.center = true;
  settings.visible = false;
  settings.maximizable = settings.minimizable = false;
  ASSERT_TRUE(p.windows->create(settings).has_value());
  EXPECT_FALSE(p.windows->create(overlay("overlay")).has_value()) << "labels are unique";
  ASSERT_TRUE(spin_until([&] {
    return sink.emitted("overlay", "nothing") && sink.emitted("overlay-1", "nothing") && sink.emitted("settings", "nothing");
  }));
  EXPECT_EQ(web_processes_of_this_process().size(), 1u);
  EXPECT_EQ(json::parse(*sink.emitted("settings", "ready"))["label"], "settings");
  EXPECT_FALSE(p.windows->is_visible("settings"));
  EXPECT_TRUE(p.windows->is_visible("overlay-1"));
  EXPECT_NE(p.windows->native_id("overlay-1"), 0u);
  EXPECT_FALSE(p.windows->focus("overlay").has_value()) << "overlays never take the focus";

  ASSERT_TRUE(p.windows->close("overlay-1").has_value());
  EXPECT_FALSE(p.windows->exists("overlay-1"));
  EXPECT_EQ(p.windows->labels(), (std::vector<std::string>{"overlay", "settings"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(std::string("overlay-1"), WindowEventKind::destroyed));
  // A send to the closed window is lost; the others go on.
  p.pages->deliver("overlay-1", "ping", "1", {1});
  p.pages->deliver("overlay", "ping", "2", {sink.listener("overlay", "ping")});
  EXPECT_TRUE(spin_until([&] { return sink.emitted("overlay", "pong").has_value(); }));
  EXPECT_FALSE(sink.emitted("overlay-1", "pong").has_value());
}

// A compositing manager that starts after the program (as at login) costs nothing: the overlay
// is made unmapped, and shown with its page once compositing runs.
TEST_F(BareDesktop, OverlayWaitsUnmappedForACompositingManager) {
  int changes = 0;
  p.windows->set_event_handler([&](WindowEvent& e) {
    if (e.kind == WindowEventKind::overlays_shown_changed) ++changes;
  });
  EXPECT_FALSE(p.windows->overlays_can_show());
  auto r = p.windows->create(overlay("overlay"));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(p.windows->exists("overlay"));
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "nothing").has_value(); }));
  EXPECT_FALSE(p.windows->is_visible("overlay"));
  EXPECT_FALSE(x_mapped(p.windows->native_id("overlay")));

  x.start_compositor();
  ASSERT_TRUE(spin_until([&] { return p.windows->is_visible("overlay"); }));
  EXPECT_TRUE(spin_until([&] { return x_mapped(p.windows->native_id("overlay")); }));
  EXPECT_TRUE(p.windows->overlays_can_show());
  EXPECT_EQ(changes, 1);
}

TEST_F(BareDesktop, MonitorsFollowTheRandRLayoutAndReportItsChanges) {
  int reports = 0;
  p.monitors->watch([&] { ++reports; });
  auto one = p.monitors->list();
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].width, 1280);
  EXPECT_EQ((*one)[0].height, 800);
  EXPECT_TRUE((*one)[0].primary);
  EXPECT_EQ((*one)[0].scale, 1.0);

  ASSERT_TRUE(twtest::run({"xrandr", "--setmonitor", "L", "640/169x800/212+0+0", "screen"}));
  EXPECT_TRUE(spin_until([&] { return reports > 0; })) << "a monitor defined";
  ASSERT_TRUE(twtest::run({"xrandr", "--setmonitor", "R", "640/169x800/212+640+0", "none"}));
  auto two = p.monitors->list();
  ASSERT_TRUE(two.has_value()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  int primaries = 0;
  for (const auto& m : *two) {
    EXPECT_EQ(m.width, 640);
    EXPECT_EQ(m.height, 800);
    EXPECT_TRUE(m.x == 0 || m.x == 640);
    primaries += m.primary;
    if (m.primary) {
      EXPECT_EQ(m.x, 0) << "with no primary flag the monitor at (0, 0) is primary";
    }
  }
  EXPECT_EQ(primaries, 1);

  reports = 0;
  ASSERT_TRUE(twtest::run({"xrandr", "--delmonitor", "R"}));
  EXPECT_TRUE(spin_until([&] { return reports > 0; })) << "a monitor removed";
}

TEST_F(BareDesktop, ShortcutsAreGrabbedReportedAndRefusedWhenTaken) {
  std::vector<std::pair<ShortcutKey, ShortcutState>> got;
  p.shortcuts->set_handler([&](const ShortcutKey& k, ShortcutState s) { got.emplace_back(k, s); });
  ASSERT_TRUE(p.shortcuts->register_shortcut("Ctrl+Alt+R").has_value());
  ASSERT_TRUE(p.shortcuts->register_shortcut("Ctrl+Alt+KeyR").has_value()) << "same combination, other text";
  EXPECT_TRUE(p.shortcuts->is_registered("Ctrl+Alt+R"));
  EXPECT_FALSE(p.shortcuts->register_shortcut("Ctrl+Alt+R").has_value()) << "already registered";
  EXPECT_FALSE(p.shortcuts->register_shortcut("Ctrl+Alt").has_value());

  ASSERT_TRUE(twtest::run({"xdotool", "key", "ctrl+alt+r"}));
  ASSERT_TRUE(spin_until([&] { return got.size() >= 2; }));
  ShortcutKey want{static_cast<std::uint8_t>(Modifier::ctrl) | static_cast<std::uint8_t>(Modifier::alt), "KeyR"};
  EXPECT_EQ(got[0], std::make_pair(want, ShortcutState::pressed));
  EXPECT_EQ(got[1], std::make_pair(want, ShortcutState::released));

  // With CapsLock on the combination still arrives.
  got.clear();
  ASSERT_TRUE(twtest::run({"xdotool", "key", "Caps_Lock", "ctrl+alt+r", "Caps_Lock"}));
  ASSERT_TRUE(spin_until([&] { return got.size() >= 2; }));
  EXPECT_EQ(got[0].first, want);

  // Another client holds Ctrl+Alt+F5: refused, and nothing of ours stays grabbed.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode f5 = XKeysymToKeycode(other, XStringToKeysym("F5"));
  XGrabKey(other, f5, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_FALSE(p.shortcuts->register_shortcut("Ctrl+Alt+F5").has_value());
  EXPECT_FALSE(p.shortcuts->is_registered("Ctrl+Alt+F5"));
  XCloseDisplay(other);
  EXPECT_TRUE(p.shortcuts->register_shortcut("Ctrl+Alt+F5").has_value()) << "no partial grab was left behind";

  // Released texts stop reporting; the other text of the same keys still holds the grab.
  ASSERT_TRUE(p.shortcuts->unregister_shortcut("Ctrl+Alt+R").has_value());
  EXPECT_FALSE(p.shortcuts->unregister_shortcut("Ctrl+Alt+R").has_value());
  got.clear();
  ASSERT_TRUE(twtest::run({"xdotool", "key", "ctrl+alt+r"}));
  ASSERT_TRUE(spin_until([&] { return got.size() >= 2; }));
  ASSERT_TRUE(p.shortcuts->unregister_shortcut("Ctrl+Alt+KeyR").has_value());
}

TEST_F(BareDesktop, PointerButtonTapsAndCursor) {
  // The pointer state follows input events a moment after they happen.
  ASSERT_TRUE(twtest::run({"xdotool", "mousemove", "321", "123"}));
  EXPECT_TRUE(spin_until([&] { return p.pointer->position() == Point{321, 123}; }, 5));
  EXPECT_FALSE(p.pointer->primary_down());

  std::atomic<int> taps{0};
  std::atomic<bool> failed{false};
  std::thread([&] {
    if (!p.taps->run([&](bool pressed) { taps += pressed ? 1 : 0; })) failed = true;
  }).detach();
  // The tap source selects its events asynchronously: click until the first one is counted.
  for (int i = 0; i < 100 && taps == 0 && !failed; ++i) {
    twtest::run({"xdotool", "click", "1"});
  }
  ASSERT_FALSE(failed);
  ASSERT_GT(taps.load(), 0);
  int before = taps;
  ASSERT_TRUE(twtest::run({"xdotool", "click", "3"}));
  ASSERT_TRUE(twtest::run({"xdotool", "mousedown", "1"}));
  EXPECT_TRUE(spin_until([&] { return p.pointer->primary_down(); }, 5));
  ASSERT_TRUE(twtest::run({"xdotool", "mouseup", "1"}));
  EXPECT_TRUE(spin_until([&] { return !p.pointer->primary_down(); }, 5));
  // A warp makes no input event and is still seen.
  Display* d = XOpenDisplay(nullptr);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 17, 19);
  XCloseDisplay(d);
  EXPECT_TRUE(spin_until([&] { return p.pointer->position() == Point{17, 19}; }, 5));
  ASSERT_TRUE(spin_until([&] { return taps == before + 1; }, 5));
  EXPECT_EQ(taps, before + 1) << "only the primary button counts";

  // A wake ends a wait for input at once (one made before the wait counts for it), having seen
  // nothing; the next wait is a whole one again.
  p.pointer->wake();
  std::thread([&] {
    const auto t0 = std::chrono::steady_clock::now();
    const auto limit = twtest::wait_limit(15);
    EXPECT_TRUE(p.pointer->wait_for_input(2 * limit.count()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, limit) << "the wake was not seen";
    EXPECT_EQ(p.pointer->seen(), Pointer::Seen::nothing);
  }).join();

  EXPECT_TRUE(p.cursor->restore()) << "restoring when nothing is hidden is harmless";
  EXPECT_TRUE(p.cursor->hide());
  EXPECT_TRUE(p.cursor->hide());
  EXPECT_TRUE(p.cursor->restore());
  EXPECT_TRUE(p.cursor->restore());
  EXPECT_EQ(p.foreground->image_path(), std::nullopt) << "no window manager, no active window";
}

}  // namespace

namespace {

GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

TEST_F(BareDesktop, ClosingAsksTheHandlerWhichMayKeepTheWindow) {
  bool keep = true;
  std::vector<WindowEventKind> kinds;
  p.windows->set_event_handler([&](WindowEvent& e) {
    kinds.push_back(e.kind);
    if (e.kind == WindowEventKind::close_requested && e.prevent_close) *e.prevent_close = keep;
  });
  ASSERT_TRUE(p.windows->create(toplevel("settings", "Tumblewisp 设置")).has_value());
  GtkWindow* w = toplevel_titled("Tumblewisp 设置");
  ASSERT_NE(w, nullptr);
  gtk_window_close(w);
  spin_until([&] { return !kinds.empty(); }, 5);
  EXPECT_TRUE(p.windows->exists("settings"));
  EXPECT_EQ(kinds, std::vector<WindowEventKind>{WindowEventKind::close_requested});
  ASSERT_TRUE(p.windows->hide("settings").has_value());
  EXPECT_FALSE(p.windows->is_visible("settings"));
  ASSERT_TRUE(p.windows->show("settings").has_value());
  EXPECT_TRUE(p.windows->is_visible("settings"));

  keep = false;
  gtk_window_close(w);
  spin_until([&] { return !p.windows->exists("settings"); }, 5);
  EXPECT_FALSE(p.windows->exists("settings"));
  EXPECT_EQ(kinds.back(), WindowEventKind::destroyed);
}

// A 1024x768 work area (a panel of 32 px at the top) on the screen, as a window manager announces
// it on the root window: the manager's check window (here the root itself) names the hints it
// supports. No manager runs, so nothing moves a window the program placed.
class PanelDesktop : public DesktopBase {
  void SetUp() override { bring_up(false); }
  void before_platform() override {
    Display* d = XOpenDisplay(nullptr);
    Window root = DefaultRootWindow(d);
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    XChangeProperty(d, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&root), 1);
    Atom supported[] = {atom("_NET_WORKAREA")};
    XChangeProperty(d, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 1);
    long area[] = {0, 32, 1024, 736};
    XChangeProperty(d, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    XCloseDisplay(d);
  }
};

TEST_F(PanelDesktop, TheSettingsWindowOpensOnTheWorkAreaWithRoomForItsFrame) {
  WindowSpec spec = tw::shell::generate_app_context().settings_window;
  spec.url = "test.html";
  spec.visible = true;
  ASSERT_TRUE(p.windows->create(spec).has_value());
  const auto id = static_cast<Window>(p.windows->native_id("settings"));
  ASSERT_TRUE(spin_until([&] { return x_mapped(id); }));
  Display* d = XOpenDisplay(nullptr);
  // Once GTK has placed it: the place it was mapped at and its size.
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  auto place = [&] {
    Window child, root;
    int wx, wy;
    unsigned border, depth;
    XGetGeometry(d, id, &root, &wx, &wy, &w, &h, &border, &depth);
    XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  };
  place();
  XCloseDisplay(d);
  EXPECT_EQ(w, 440u);
  EXPECT_GE(y, 32) << "under the panel";
  // A title bar of 28 px (openbox's) still fits below.
  EXPECT_LE(y + static_cast<int>(h) + 28, 32 + 736) << "at " << y << ", " << h << " px tall";
  EXPECT_GE(x, 0);
  EXPECT_LE(x + static_cast<int>(w), 1024);
}

TEST_F(BareDesktop, MessageDialogsReportTheConfirmingButton) {
  std::vector<bool> answers;
  DialogSpec spec;
  spec.title = "Tumblewisp 有新版本 🍊";
  spec.message = "发现新版本 v0.9.5";
  spec.ok_label = "立即更新";
  spec.cancel_label = "以后再说";
  p.dialogs->message(spec, [&](bool confirmed) { answers.push_back(confirmed); });
  ASSERT_TRUE(spin_until([&] { return toplevel_titled(spec.title) != nullptr; }, 5));
  gtk_dialog_response(GTK_DIALOG(toplevel_titled(spec.title)), GTK_RESPONSE_OK);
  ASSERT_TRUE(spin_until([&] { return answers.size() == 1; }, 5));

  p.dialogs->message(spec, [&](bool confirmed) { answers.push_back(confirmed); });
  ASSERT_TRUE(spin_until([&] { return toplevel_titled(spec.title) != nullptr; }, 5));
  gtk_window_close(toplevel_titled(spec.title));  // closing the box is no confirmation
  ASSERT_TRUE(spin_until([&] { return answers.size() == 2; }, 5));
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(toplevel_titled(spec.title), nullptr);
}

}  // namespace

namespace {

TEST_F(BareDesktop, ForegroundProgramIsTheImageOfTheActiveWindow) {
  x.start_window_manager();
  ASSERT_TRUE(p.windows->create(toplevel("settings", "front")).has_value());
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The window manager takes a moment to start and to mark the window active.
  EXPECT_TRUE(spin_until(
      [&] {
        (void)p.windows->focus("settings");
        return p.foreground->image_path() == std::optional<std::string>(self);
      },
      20));
}

}  // namespace

namespace {

// Where the X server has a window, in physical pixels.
std::array<int, 4> x_geometry(std::uint64_t id) {
  Display* d = XOpenDisplay(nullptr);
  Window root, child;
  int x, y, rx, ry;
  unsigned w, h, border, depth;
  XGetGeometry(d, static_cast<Window>(id), &root, &x, &y, &w, &h, &border, &depth);
  XTranslateCoordinates(d, static_cast<Window>(id), root, 0, 0, &rx, &ry, &child);
  XCloseDisplay(d);
  return {rx, ry, static_cast<int>(w), static_cast<int>(h)};
}

TEST_F(ScaledDesktop, OverlaysArePlacedInPhysicalPixelsAndMonitorsReportTheScale) {
  auto monitors = p.monitors->list();
  ASSERT_TRUE(monitors.has_value());
  EXPECT_EQ((*monitors)[0].scale, 2.0);
  EXPECT_EQ((*monitors)[0].width, 1280) << "monitor sizes stay physical";
  WindowSpec spec = overlay("overlay", 640);
  spec.visible = false;
  ASSERT_TRUE(p.windows->create(spec).has_value());
  std::uint64_t id = p.windows->native_id("overlay");
  // Each pass over the monitors gives the window its monitor's size: the same size again leaves
  // a fresh page's window the square, not blank frames of the whole monitor while it loads.
  ASSERT_TRUE(p.windows->set_size("overlay", 640, 400).has_value());
  ASSERT_TRUE(p.windows->show("overlay").has_value());
  ASSERT_TRUE(spin_until([&] { return x_mapped(id); }));
  EXPECT_EQ(x_geometry(id), (std::array<int, 4>{640, 0, 514, 400}));
  // The page measures in CSS pixels: physical size divided by the reported scale.
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "ready").has_value(); }));
  auto ready = json::parse(*sink.emitted("overlay", "ready"));
  EXPECT_EQ(ready["ratio"], 2);
  EXPECT_EQ(ready["width"], 257);
  // The square, as high as the monitor allows, and one column (two physical pixels) wider, where
  // the page numbers its frames.
  EXPECT_TRUE(spin_until([&] { return x_geometry(id) == std::array<int, 4>{640, 0, 514, 400}; }, 10));
  ASSERT_TRUE(p.windows->set_position("overlay", 0, 200).has_value());
  ASSERT_TRUE(p.windows->set_size("overlay", 1280, 600).has_value());
  EXPECT_TRUE(spin_until([&] { return x_geometry(id) == std::array<int, 4>{0, 200, 1282, 600}; }, 10))
      << x_geometry(id)[0] << "," << x_geometry(id)[1] << " " << x_geometry(id)[2] << "x" << x_geometry(id)[3];
}

}  // namespace

namespace {

TEST_F(Desktop, OverlaysStepAsideWhileCompositingIsOff) {
  std::vector<bool> told;
  p.windows->set_event_handler([&](WindowEvent& e) {
    if (e.kind == WindowEventKind::overlays_shown_changed) told.push_back(p.windows->overlays_can_show());
  });
  ASSERT_TRUE(p.windows->create(overlay("overlay")).has_value());
  ASSERT_TRUE(p.windows->is_visible("overlay"));
  x.stop_compositor();
  EXPECT_TRUE(spin_until([&] { return !p.windows->is_visible("overlay"); }));
  EXPECT_EQ(told, std::vector<bool>{false});
  EXPECT_FALSE(p.windows->show("overlay").has_value()) << "an overlay is never shown uncomposited";
  EXPECT_FALSE(p.windows->is_visible("overlay"));
  x.start_compositor();
  EXPECT_TRUE(spin_until([&] { return p.windows->is_visible("overlay"); }));
  EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

// The spotlight's opacity for the compositing manager, 0 to 1; none when opaque.
std::optional<double> x_opacity(GtkWidget* window) {
  GdkWindow* g = gtk_widget_get_window(window);
  Display* d = GDK_WINDOW_XDISPLAY(g);
  Atom type;
  int format;
  unsigned long n = 0, left;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, GDK_WINDOW_XID(g), XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                     XA_CARDINAL, &type, &format, &n, &left, &data);
  std::optional<double> v;
  if (data && n == 1) v = static_cast<double>(*reinterpret_cast<unsigned long*>(data) & 0xffffffff) / 0xffffffff;
  if (data) XFree(data);
  return v;
}

// Counts the paints of the spotlight's whole window (its own draw handler ends the emission, so
// a hook watches it).
struct WholePaints {
  GtkWidget* window;
  int count = 0;
};
gboolean count_whole_paints(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  auto* paints = static_cast<WholePaints*>(data);
  auto* w = GTK_WIDGET(g_value_get_object(&params[0]));
  auto* cr = static_cast<cairo_t*>(g_value_get_boxed(&params[1]));
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  if (w == paints->window && x1 - x0 >= gtk_widget_get_allocated_width(w) &&
      y1 - y0 >= gtk_widget_get_allocated_height(w)) {
    ++paints->count;
  }
  return TRUE;
}

// The spotlight fades in and out through the window's opacity, which the compositing manager
// applies: the monitor-sized window is painted once when it shows, not again for every step of
// the fade (each such paint is a monitor's worth of work for the X server).
TEST_F(Desktop, TheSpotlightFadesWithoutPaintingTheMonitorAgain) {
  Spotlight spot;
  spot.show({0, 0, 640, 400}, nullptr, 100, 100);
  EXPECT_EQ(x_opacity(spot.window()), 0.0) << "the fade starts from nothing";
  WholePaints whole{spot.window()};
  const guint draw = g_signal_lookup("draw", GTK_TYPE_WIDGET);
  struct Hook {
    guint signal;
    gulong id;
    ~Hook() { g_signal_remove_emission_hook(signal, id); }
  } hook{draw, g_signal_add_emission_hook(draw, 0, count_whole_paints, &whole, nullptr)};
  ASSERT_TRUE(spin_until([&] { return !x_opacity(spot.window()); })) << "the fade in never ended";
  EXPECT_EQ(whole.count, 1) << "painted whole once, when shown";
  spot.move(300, 200);
  spot.hide();
  ASSERT_TRUE(spin_until([&] { return !spot.visible(); }));
  EXPECT_LT(x_opacity(spot.window()).value_or(1), 1.0);
  EXPECT_EQ(whole.count, 1) << "neither a move of the hole nor the fade out paints the whole window";
}

}  // namespace

namespace {

// A key grab that activates (ours here) makes GTK report focus-out and focus-in; the X focus
// stays, so the window keeps it. Focus given to another window is a real loss.
TEST_F(BareDesktop, GrabbedKeysLeaveTheFocusAndOnlyARealChangeLosesIt) {
  x.start_window_manager();
  std::vector<std::pair<std::string, WindowEventKind>> events;
  p.windows->set_event_handler([&](WindowEvent& e) { events.emplace_back(e.label, e.kind); });
  auto has = [&](const std::string& label, WindowEventKind kind) {
    return std::find(events.begin(), events.end(), std::make_pair(label, kind)) != events.end();
  };
  ASSERT_TRUE(p.windows->create(toplevel("settings", "Tumblewisp 设置")).has_value());
  ASSERT_TRUE(spin_until([&] {
    (void)p.windows->focus("settings");
    return has("settings", WindowEventKind::focus_gained);
  }));

  int presses = 0;
  p.shortcuts->set_handler([&](const ShortcutKey&, ShortcutState st) { presses += st == ShortcutState::pressed; });
  ASSERT_TRUE(p.shortcuts->register_shortcut("Ctrl+Alt+R").has_value());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(twtest::run({"xdotool", "key", "ctrl+alt+r"}));
    ASSERT_TRUE(spin_until([&] { return presses == i + 1; }, 5));
  }
  spin_for(std::chrono::seconds(1));
  EXPECT_FALSE(has("settings", WindowEventKind::focus_lost)) << "a grabbed key press is no focus loss";

  ASSERT_TRUE(p.windows->create(toplevel("other", "other")).has_value());
  EXPECT_TRUE(spin_until([&] {
    (void)p.windows->focus("other");
    return has("settings", WindowEventKind::focus_lost);
  }));
}

// Another client's active keyboard grab and a window manager's key binding are no focus change
// either: neither the window nor its page loses the focus, and the keys pressed after them reach
// the page. A combination another client has grabbed reaches the page as its modifiers alone,
// going down and coming up again (the shortcut editor tells the user from that). Focus given to
// another window still reaches both.
TEST_F(BareDesktop, OtherClientsKeyGrabsReachNeitherTheWindowNorItsPage) {
  x.start_window_manager();
  std::vector<std::pair<std::string, WindowEventKind>> events;
  p.windows->set_event_handler([&](WindowEvent& e) { events.emplace_back(e.label, e.kind); });
  auto has = [&](const std::string& label, WindowEventKind kind) {
    return std::find(events.begin(), events.end(), std::make_pair(label, kind)) != events.end();
  };
  WindowSpec spec = toplevel("settings", "Tumblewisp 设置");
  spec.url = "keys.html";
  ASSERT_TRUE(p.windows->create(spec).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("settings", "ready").has_value(); }));
  ASSERT_TRUE(spin_until([&] {
    (void)p.windows->focus("settings");
    return has("settings", WindowEventKind::focus_gained) &&
           (sink.emitted("settings", "focused") || sink.emitted("settings", "ready") == R"({"focused":true})");
  }));

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  XSync(other, False);
  spin_for(std::chrono::seconds(1));  // the grab is held for a second
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  ASSERT_TRUE(twtest::run({"xdotool", "key", "super+F1"}));  // a binding of the window manager
  KeyCode t = XKeysymToKeycode(other, XStringToKeysym("t"));
  for (unsigned lock : {0u, static_cast<unsigned>(Mod2Mask)})
    XGrabKey(other, t, ControlMask | Mod1Mask | lock, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  ASSERT_TRUE(twtest::run({"xdotool", "keydown", "ctrl+alt+t", "keyup", "t", "keyup", "alt", "keyup", "ctrl"}));
  ASSERT_TRUE(spin_until([&] { return sink.emitted("settings", "keys").has_value(); }, 10));
  EXPECT_EQ(sink.emitted("settings", "keys"), R"("+ControlLeft +AltLeft -AltLeft -ControlLeft")");
  ASSERT_TRUE(twtest::run({"xdotool", "key", "ctrl+alt+k"}));
  ASSERT_TRUE(spin_until([&] { return sink.emitted("settings", "key").has_value(); }, 10));
  EXPECT_EQ(sink.emitted("settings", "key"), R"("k")");
  EXPECT_FALSE(sink.emitted("settings", "blurred")) << "the page lost the focus to a grab";
  EXPECT_FALSE(has("settings", WindowEventKind::focus_lost));
  XCloseDisplay(other);

  ASSERT_TRUE(p.windows->create(toplevel("other", "other")).has_value());
  EXPECT_TRUE(spin_until([&] {
    (void)p.windows->focus("other");
    return has("settings", WindowEventKind::focus_lost) && sink.emitted("settings", "blurred");
  }));
}

}  // namespace

namespace {

// The rectangles a window takes mouse input in.
int input_rectangles(std::uint64_t id) {
  Display* d = XOpenDisplay(nullptr);
  int n = 0, ordering = 0;
  if (XRectangle* rects = XShapeGetRectangles(d, static_cast<Window>(id), ShapeInput, &n, &ordering)) XFree(rects);
  XCloseDisplay(d);
  return n;
}

TEST_F(Desktop, AReusedOverlayIsMadeClickThroughOnEveryPass) {
  tw::platform::headless::HeadlessMonitors monitors;
  Platform pf = p;
  pf.monitors = &monitors;
  auto& app = tw::shell::App::create(pf, tw::shell::generate_app_context());
  tw::overlay::manage_overlay_state(app);
  monitors.set({MonitorInfo{"M", 0, 0, 1280, 800, 1.0, true}});
  tw::overlay::sync_overlays(app);
  std::uint64_t id = p.windows->native_id("overlay");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(spin_until([&] { return input_rectangles(id) == 0; }, 5));

  // Something gave the window its input back; the next pass over a new layout takes it away.
  Display* d = XOpenDisplay(nullptr);
  XShapeCombineMask(d, static_cast<Window>(id), ShapeInput, 0, 0, None, ShapeSet);
  XCloseDisplay(d);
  ASSERT_EQ(input_rectangles(id), 1);
  monitors.set({MonitorInfo{"M", 0, 0, 1024, 768, 1.0, true}});
  tw::overlay::sync_overlays(app);
  EXPECT_EQ(p.windows->native_id("overlay"), id) << "the window is reused";
  EXPECT_TRUE(spin_until([&] { return input_rectangles(id) == 0; }, 5));
}

TEST_F(Desktop, NoRandRMonitorMeansNoOverlay) {
  // Every output off: RandR lists no monitor although the screen is still there.
  Display* d = XOpenDisplay(nullptr);
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRSetCrtcConfig(d, res, res->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  }
  XRRFreeScreenResources(res);
  XCloseDisplay(d);
  auto listed = p.monitors->list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(listed->empty());

  auto& app = tw::shell::App::create(p, tw::shell::generate_app_context());
  tw::overlay::manage_overlay_state(app);
  tw::overlay::sync_overlays(app);
  EXPECT_FALSE(p.windows->exists("overlay"));
  EXPECT_TRUE(app.state<tw::overlay::Overlays>().monitors.copy().empty());
}

}  // namespace

namespace {

// The icon of a window as the window manager reads it: width, height, then ARGB pixels.
std::vector<unsigned long> wm_icon(std::uint64_t id) {
  Display* d = XOpenDisplay(nullptr);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, static_cast<Window>(id), XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 16, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data) {
    // Format 32 arrives as longs, sign-extended.
    auto* v = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(v[i] & 0xffffffffUL);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

// Each menu has a popup window of its own that holds it: a replaced menu must go with it, or
// every rebuild (one per stored skin during a sync) keeps all its items for the rest of the run.
TEST_F(BareDesktop, ReplacedTrayMenusAreDestroyed) {
  MenuModel menu;
  for (int i = 0; i < 50; ++i) menu.items.push_back({MenuItemKind::check, "pack:" + std::to_string(i), "皮肤", i == 3});
  ASSERT_TRUE(p.tray->create("test", {}, "Tumblewisp", menu).has_value());
  auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    const auto n = g_list_length(list);
    g_list_free(list);
    return n;
  };
  const auto before = toplevels();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(p.tray->set_menu(menu).has_value());
  EXPECT_EQ(toplevels(), before);
}

TEST_F(BareDesktop, WindowsShowTheDefaultIconMadeFromTheApplicationIcon) {
  auto config = tw::shell::generate_app_context();
  const auto& rgba = config.default_window_icon.rgba;
  tw::shell::App::create(p, config);
  ASSERT_TRUE(p.windows->create(toplevel("settings", "Tumblewisp 设置")).has_value());
  std::uint64_t id = p.windows->native_id("settings");
  std::vector<unsigned long> icon;
  ASSERT_TRUE(spin_until([&] { return !(icon = wm_icon(id)).empty(); }, 5)) << "no window icon";
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  int opaque = 0;
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    unsigned long argb = icon[2 + i];
    unsigned long want = static_cast<unsigned long>(rgba[i * 4 + 3]) << 24 | rgba[i * 4] << 16 | rgba[i * 4 + 1] << 8 |
                         rgba[i * 4 + 2];
    EXPECT_EQ(argb, want) << "pixel " << i;
    opaque += (argb >> 24) == 255;
    if (argb != want) break;
  }
  EXPECT_GT(opaque, 100) << "the arrow is drawn";
  EXPECT_EQ(icon[2 + 31] >> 24, 0u) << "around it the icon is transparent";
}

}  // namespace

namespace {

// The root's children from the bottom up.
std::vector<Window> stacking(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  std::vector<Window> out(children, children + n);
  if (children) XFree(children);
  return out;
}

// An overlay's selection band can be drawn in a window of its own: made with the overlay, right
// below it, shown and closed with it, kept below it by the periodic raise, and not one of the
// windows the program knows. Each page is told which it draws.
TEST_F(Desktop, AnOverlaysBandWindowStandsRightBelowItAndGoesWithIt) {
  WindowSpec spec = overlay("overlay");
  spec.band_window = true;
  ASSERT_TRUE(p.windows->create(spec).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "ready") && sink.emitted("overlay-band", "ready"); }));
  EXPECT_EQ(json::parse(*sink.emitted("overlay", "ready"))["role"], "cursor");
  EXPECT_EQ(json::parse(*sink.emitted("overlay-band", "ready"))["role"], "band");
  EXPECT_EQ(p.windows->labels(), std::vector<std::string>{"overlay"});

  const Window over = p.windows->native_id("overlay"), band = p.windows->native_id("overlay-band");
  ASSERT_NE(band, 0u);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto viewable = [&](Window w) {
    XWindowAttributes wa;
    return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
  };
  auto right_below = [&] {
    auto s = stacking(d);
    auto o = std::ranges::find(s, over), b = std::ranges::find(s, band);
    return o != s.end() && b != s.end() && b + 1 == o;
  };
  ASSERT_TRUE(spin_until([&] { return viewable(over) && viewable(band); }));
  EXPECT_TRUE(right_below());

  ASSERT_TRUE(p.windows->hide("overlay").has_value());
  EXPECT_TRUE(spin_until([&] { return !viewable(band); }));
  ASSERT_TRUE(p.windows->show("overlay").has_value());
  ASSERT_TRUE(spin_until([&] { return viewable(over) && viewable(band); }));
  EXPECT_TRUE(right_below()) << "shown again, the band's window is not raised over the overlay";

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  // The periodic raise looks at the stacking once for the overlay and its band, and asks about
  // each hidden window above them once (its attributes and geometry: two requests).
  Display* own = thread_display();
  auto raise_requests = [&] {
    const unsigned long first = XNextRequest(own);
    p.windows->raise_to_top(over);
    return XNextRequest(own) - first;
  };
  const unsigned long bare = raise_requests();
  std::vector<Window> hidden;
  for (int i = 0; i < 3; ++i) {
    hidden.push_back(XCreateWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &attrs));
  }
  XSync(d, False);
  EXPECT_EQ(raise_requests() - bare, 2 * hidden.size());
  EXPECT_TRUE(right_below());
  for (Window w : hidden) XDestroyWindow(d, w);

  Window cover = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(d, cover);
  XSync(d, False);
  p.windows->raise_to_top(over);
  XSync(thread_display(), False);
  EXPECT_TRUE(spin_until([&] { return stacking(d).back() == over && right_below(); }));

  ASSERT_TRUE(p.windows->close("overlay").has_value());
  EXPECT_TRUE(spin_until([&] { return p.windows->native_id("overlay-band") == 0; }));
  XCloseDisplay(d);
}

// Every restack makes the compositor repaint the overlays' monitors, so the periodic raise
// restacks only when another shown window covers them, and keeps their order.
// The band comes once a drag has ended, at its size, with no cursor to make room for: its window
// fits it (and its shadow), since every step of the band's loops composites the whole window.
TEST_F(Desktop, ABandsWindowFitsTheBand) {
  WindowSpec spec = overlay("overlay");
  spec.band_window = true;
  spec.url = "box.html";
  spec.width = 1280;
  spec.height = 800;
  ASSERT_TRUE(p.windows->create(spec).has_value());
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "ready") && sink.emitted("overlay-band", "ready"); }));
  const std::uint64_t band = p.windows->native_id("overlay-band");
  const std::array<std::pair<int, int>, 2> sizes{{{300, 150}, {600, 90}}};
  for (auto [w, h] : sizes) {
    p.pages->deliver("overlay-band", "box", json{{"x", 400}, {"y", 300}, {"w", w}, {"h", h}}.dump(),
                     {sink.listener("overlay-band", "box")});
    // Around the box: the page's margin for shadows (40 px), a little room, the frame-number column.
    auto g = x_geometry(band);
    EXPECT_TRUE(spin_until([&] {
      g = x_geometry(band);
      return g[0] <= 400 - 40 && g[1] <= 300 - 40 && g[0] + g[2] >= 400 + w + 40 && g[1] + g[3] >= 300 + h + 40 &&
             g[2] <= w + 4 + 2 * 56 + 1 && g[3] <= h + 4 + 2 * 56;
    }, 10)) << w << "x" << h << ": the window stands at " << g[0] << "," << g[1] << " " << g[2] << "x" << g[3];
    p.pages->deliver("overlay-band", "box", "null", {sink.listener("overlay-band", "box")});
    EXPECT_TRUE(spin_until([&] { g = x_geometry(band); return g[2] <= 257 && g[3] <= 256; }, 10))
        << "without the band: " << g[2] << "x" << g[3];
  }
}

TEST_F(Desktop, PeriodicRaiseRestacksOnlyWhenAnotherWindowIsAbove) {
  ASSERT_TRUE(p.windows->create(overlay("overlay")).has_value());
  ASSERT_TRUE(p.windows->create(overlay("overlay-1", 640)).has_value());
  const Window a = p.windows->native_id("overlay"), b = p.windows->native_id("overlay-1");
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto viewable = [&](Window w) {
    XWindowAttributes wa;
    return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable;
  };
  ASSERT_TRUE(spin_until([&] { return viewable(a) && viewable(b); }));
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // Rounds as the pointer loop raises, each overlay in turn; then the restacks of the overlays.
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      p.windows->raise_to_top(a);
      p.windows->raise_to_top(b);
    }
    XSync(thread_display(), False);
    XSync(d, False);
    int restacks = 0;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ConfigureNotify && (ev.xconfigure.window == a || ev.xconfigure.window == b)) ++restacks;
    }
    return restacks;
  };
  auto on_top = [&] {
    auto s = stacking(d);
    return s.size() >= 2 ? std::vector<Window>(s.end() - 2, s.end()) : s;
  };
  rounds(1);
  EXPECT_EQ(on_top(), (std::vector<Window>{a, b}));
  EXPECT_EQ(rounds(5), 0) << "overlays already on top stay where they are";

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  auto make = [&] {
    return XCreateWindow(d, DefaultRootWindow(d), 100, 100, 200, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect, &attrs);
  };
  Window hidden = make();
  EXPECT_EQ(rounds(3), 0) << "a window that is not shown covers nothing";
  EXPECT_EQ(stacking(d).back(), hidden);

  Window cover = make();
  XMapRaised(d, cover);
  XSync(d, False);
  EXPECT_GT(rounds(1), 0);
  EXPECT_EQ(on_top(), (std::vector<Window>{a, b})) << "back on top, in their order";
  EXPECT_EQ(rounds(5), 0);
  XCloseDisplay(d);
}

}  // namespace

namespace {

// Mesa's software GL draws with one thread in the web process and compiles shaders unoptimised,
// the engine paints pages with the CPU on the page's own thread, and glibc keeps large blocks in
// mappings of their own, unless the user chose otherwise.
class UserGLDesktop : public DesktopBase {
  void SetUp() override {
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
    setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "2", 1);
    setenv("GALLIVM_PERF", "brilinear", 1);
    setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
    bring_up(true);
  }
  void TearDown() override {
    DesktopBase::TearDown();
    unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    unsetenv("WEBKIT_SKIA_CPU_PAINTING_THREADS");
    unsetenv("GALLIVM_PERF");
    unsetenv("GLIBC_TUNABLES");
  }
};

TEST_F(Desktop, WebProcessDrawsWithOneSoftwareGLThreadAndPaintsWithTheCPU) {
  EXPECT_EQ(web_process_variable("LP_NUM_THREADS"), "0");
  EXPECT_EQ(web_process_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  EXPECT_EQ(web_process_variable("WEBKIT_SKIA_CPU_PAINTING_THREADS"), "0");
  EXPECT_EQ(web_process_variable("GALLIVM_PERF"), "nopt");
  EXPECT_EQ(web_process_variable("GLIBC_TUNABLES"), "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=1048576");
}

TEST_F(UserGLDesktop, WebProcessKeepsTheUsersSoftwareGLThreadsAndPainting) {
  EXPECT_EQ(web_process_variable("LP_NUM_THREADS"), "2");
  EXPECT_EQ(web_process_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  EXPECT_EQ(web_process_variable("WEBKIT_SKIA_CPU_PAINTING_THREADS"), "2");
  EXPECT_EQ(web_process_variable("GALLIVM_PERF"), "brilinear");
  EXPECT_EQ(web_process_variable("GLIBC_TUNABLES"), "glibc.malloc.arena_max=2");
}

}  // namespace

namespace {

// The screen as composited, one pixel at a time (0xRRGGBB).
struct Screen {
  Display* d = nullptr;
  XImage* image = nullptr;
  ~Screen() {
    if (image) XDestroyImage(image);
    if (d) XCloseDisplay(d);
  }
  void grab() {
    if (!d) d = XOpenDisplay(nullptr);
    if (image) XDestroyImage(image);
    image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1280, 800, AllPlanes, ZPixmap);
  }
  unsigned long at(int x, int y) const { return XGetPixel(image, x, y) & 0xffffff; }
  // Where the red square's top left corner is, if it is drawn exactly once and whole.
  std::optional<std::pair<int, int>> square(int side) const {
    int left = -1, top = -1, count = 0;
    for (int y = 0; y < 800; ++y) {
      for (int x = 0; x < 1280; ++x) {
        if (at(x, y) != 0xff0000) continue;
        if (count++ == 0) {
          left = x;
          top = y;
        }
      }
    }
    if (count != side * side || at(left + side - 1, top + side - 1) != 0xff0000) return std::nullopt;
    return std::make_pair(left, top);
  }
  // Pixels that are neither the background nor red.
  int others(unsigned long background) const {
    int n = 0;
    for (int y = 0; y < 800; ++y) {
      for (int x = 0; x < 1280; ++x) n += at(x, y) != background && at(x, y) != 0xff0000;
    }
    return n;
  }
};

class OverlayView : public DesktopBase {
 protected:
  void SetUp() override {
    bring_up(true);
    WindowSpec spec = overlay("overlay");
    spec.url = "draw.html";
    spec.width = 1280;
    spec.height = 800;
    ASSERT_TRUE(p.windows->create(spec).has_value());
    ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "ready").has_value(); }));
    id = p.windows->native_id("overlay");
    screen.grab();
    background = screen.at(1279, 799);
  }
  void move_to(int x, int y) {
    p.pages->deliver("overlay", "qlo:cursor", json{{"x", x}, {"y", y}}.dump(), {sink.listener("overlay", "qlo:cursor")});
  }
  void wide(bool on) { p.pages->deliver("overlay", "wide", on ? "true" : "false", {sink.listener("overlay", "wide")}); }
  void follow(bool on) {
    p.pages->deliver("overlay", "follow", on ? "true" : "false", {sink.listener("overlay", "follow")});
  }
  // Where the page's square shows, in CSS pixels.
  std::optional<std::pair<int, int>> square() {
    screen.grab();
    auto at = screen.square(20 * scale);
    if (!at) return std::nullopt;
    return std::make_pair(at->first / scale, at->second / scale);
  }
  bool square_at(int x, int y) { return square() == std::make_pair(x, y); }

  // Sends uneven steps across the monitor and looks at each frame that reaches the screen: the
  // square must be where one of the sent positions put it. A window moved before (or after) the
  // frame drawn for its place would show it displaced.
  //
  // The window's move and the frame's upload are two requests: on a loaded machine the compositor
  // now and then paints between them (at load 25 on two busy cores: most sweeps none, about one
  // in fifteen a few, once 9 of 72). A window that does not wait for its frame shows them in
  // every sweep (16 to 39 of 90 at load 30). So a sweep with more than one is run again, up to
  // three in all: only a fault shows them every time.
  void check_frames_follow_moves() {
    std::pair<int, int> seen;
    for (int sweep = 0; sweep < 3; ++sweep) {
      seen = frames_and_displaced();
      std::printf("sweep %d: %d frames, %d displaced\n", sweep + 1, seen.first, seen.second);
      if (HasFailure() || seen.second <= 1) break;
    }
    EXPECT_GT(seen.first, 20);
    EXPECT_LE(seen.second, 1) << "of " << seen.first << " frames, in three sweeps in a row";
  }

  // One sweep: the frames seen whole, and how many of them showed the square displaced.
  std::pair<int, int> frames_and_displaced() {
    move_to(40, 150);
    if (!spin_until([&] { return square_at(40, 150); }, 10)) {
      ADD_FAILURE() << "no square at the start";
      return {0, 0};
    }
    std::vector<std::pair<int, int>> sent{{40, 150}};
    Display* d = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) {
      ADD_FAILURE() << "no XDamage";
      XCloseDisplay(d);
      return {0, 0};
    }
    Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
    XSync(d, False);
    const int span = 1280 / scale - 100;
    int frames = 0, displaced = 0;
    for (int step = 0; step < 90; ++step) {
      const int x = 40 + (step * (3 + step % 11)) % span;  // uneven: a displaced square lands between
      const int y = 150 + (step % 5) * 9;
      sent.emplace_back(x, y);
      move_to(x, y);
      spin_until([&] { return XPending(d) > 0; }, 1);
      bool damaged = false;
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        damaged |= e.type == event_base + XDamageNotify;
      }
      if (!damaged) continue;
      XDamageSubtract(d, damage, None, None);
      auto at = square();
      if (!at) continue;  // caught while the compositor painted: not a whole frame
      ++frames;
      if (std::find(sent.begin(), sent.end(), *at) == sent.end()) ++displaced;
    }
    XDamageDestroy(d, damage);
    XCloseDisplay(d);
    return {frames, displaced};
  }

  // While the window only carries the cursor, the thread that sends the positions moves it: the
  // main thread (here busy, its loop not running) has no part in it. Once the pointer rests, or
  // another event comes, the main thread takes the window back.
  void check_glide_carried() {
    follow(true);
    p.pages->deliver("overlay", "glide", "0.5", {sink.listener("overlay", "glide")});
    ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "glided").has_value(); }));
    const int s = scale;
    auto centred = [&](int x, int y) {
      return x_geometry(id) == std::array<int, 4>{(x - 128) * s, (y - 128) * s, 257 * s, 256 * s};
    };
    int x = 300, y = 200;
    move_to(x, y);
    ASSERT_TRUE(spin_until([&] { return square_at(x, y) && centred(x, y); }, 10));
    // The main loop runs while another thread waits for input as the pointer's thread does.
    auto spin_while_waiting = [&](auto pred) {
      std::atomic<bool> done{false};
      std::thread waiter([&] {
        while (!done) p.pointer->wait_for_input(20);
      });
      const bool met = spin_until(pred, 5);
      done = true;
      waiter.join();
      return met;
    };
    // Positions sent by another thread, which then waits for input as the pointer's thread does,
    // while this one does not run its loop. The page first hears that the pointer moves on; once it
    // has, the window moves with the positions by itself.
    auto glide_by = [&](int dx, int dy) {
      for (int i = 0; i < 100; ++i) {
        std::thread([&] {
          move_to(x += dx, y += dy);
          p.pointer->wait_for_input(40);
        }).join();
        if (centred(x, y)) return true;
        if (!spin_while_waiting([&] { return centred(x, y); })) {
          ADD_FAILURE() << "the window is at " << x_geometry(id)[0] << "," << x_geometry(id)[1] << " for " << x << ","
                        << y << " after " << i;
          return false;
        }
      }
      return false;
    };
    ASSERT_TRUE(glide_by(3, 0));
    // A pause long enough to count as a rest (a starved thread sees one too): the page is told
    // where the cursor rests, and the window moves on with the pointer without the main thread.
    std::thread([&] { p.pointer->wait_for_input(250); }).join();
    std::thread sender([&] {
      for (int i = 0; i < 20; ++i) {
        p.pointer->wait_for_input(16);
        move_to(x += 12, y);
      }
    });
    sender.join();
    EXPECT_FALSE(centred(x, y)) << "a fast cursor trails the pointer";
    // A held button: the thread ticks without waiting, and the cursor catches up meanwhile.
    std::thread([&] {
      for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        p.pointer->wait_for_input(0);
      }
    }).join();
    EXPECT_TRUE(centred(x, y)) << "at " << x_geometry(id)[0] << " for " << (x - 128) * s;
    // The pointer rests: the thread's wait tells the page, which draws where it rests.
    std::thread([&] { p.pointer->wait_for_input(300); }).join();
    EXPECT_TRUE(spin_while_waiting([&] { return square_at(x, y) && centred(x, y); }));
    EXPECT_EQ(screen.others(background), 0);
    // Gliding again, then another event for the page: the main thread takes the window back and
    // places it from then on.
    ASSERT_TRUE(glide_by(-5, 2));
    follow(true);
    move_to(x -= 40, y += 30);
    EXPECT_TRUE(spin_while_waiting([&] { return square_at(x, y) && centred(x, y); }))
        << "window at " << x_geometry(id)[0] << "," << x_geometry(id)[1];
    EXPECT_EQ(screen.others(background), 0);
  }

  int scale = 1;
  std::uint64_t id = 0;
  Screen screen;
  unsigned long background = 0;
};

TEST_F(OverlayView, SmallWindowFollowsWhatThePageDrawsAndLeavesNothingBehind) {
  const std::array<std::pair<int, int>, 5> stops{{{100, 100}, {640, 400}, {1255, 20}, {3, 775}, {700, 700}}};
  for (auto [x, y] : stops) {
    move_to(x, y);
    ASSERT_TRUE(spin_until([&] { return square_at(x, y); }, 10)) << x << "," << y;
    // Only the square is on the screen: no copy at an old place, no frame numbers.
    EXPECT_EQ(screen.others(background), 0);
    auto g = x_geometry(id);
    EXPECT_TRUE(spin_until([&] { g = x_geometry(id); return g[2] < 640 && g[3] < 640; }, 10))
        << "the window shrinks to the square's neighbourhood: " << g[2] << "x" << g[3];
    EXPECT_TRUE(g[0] <= x && x + 20 <= g[0] + g[2] && g[1] <= y && y + 20 <= g[1] + g[3]);
  }
}

TEST_F(OverlayView, WholeMonitorWhileTheContentSpreadsAndSmallAgainAfter) {
  move_to(300, 200);
  ASSERT_TRUE(spin_until([&] { return square_at(300, 200); }, 10));
  wide(true);
  ASSERT_TRUE(spin_until([&] {
    screen.grab();
    return screen.at(0, 0) == 0x0000ff && screen.at(1279, 799) == 0x0000ff;
  }, 10)) << "the wide layer reaches every corner";
  EXPECT_TRUE(square_at(300, 200));
  // The shifted body is no layer of the monitor's size, whose part in view would change with
  // every shift (new tiles made and cleared each frame): it is a single pixel.
  auto body = json::parse(sink.emitted("overlay", "body").value_or("{}"));
  EXPECT_EQ(body.value("w", -1.0), 1.0);
  EXPECT_EQ(body.value("h", -1.0), 1.0);
  move_to(900, 600);
  ASSERT_TRUE(spin_until([&] { return square_at(900, 600); }, 10));
  wide(false);
  ASSERT_TRUE(spin_until([&] {
    screen.grab();
    return screen.at(0, 0) == background && screen.at(1279, 799) == background;
  }, 10));
  EXPECT_TRUE(square_at(900, 600));
  EXPECT_EQ(screen.others(background), 0);
  EXPECT_TRUE(spin_until([&] { return x_geometry(id)[2] < 640; }, 10));
  move_to(120, 80);
  ASSERT_TRUE(spin_until([&] { return square_at(120, 80); }, 10));
  EXPECT_EQ(screen.others(background), 0);
}

TEST_F(OverlayView, WindowMovesWithTheFrameThatDrawsItsPlace) { check_frames_follow_moves(); }

// A window faded out keeps its cursor drawn for the way back, but shows it nowhere: the cursor
// does not count as on screen (the real pointer is not hidden for it) until the window fades in.
TEST_F(OverlayView, AFadedOutWindowsCursorIsNotOnScreen) {
  p.pages->deliver("overlay", "cursor", "true", {sink.listener("overlay", "cursor")});
  move_to(300, 200);
  ASSERT_TRUE(spin_until([&] { return square_at(300, 200) && windows->overlay_cursor_on_screen(); }, 10));
  p.pages->deliver("overlay", "fade", "false", {sink.listener("overlay", "fade")});
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "faded-out").has_value(); }, 10));
  EXPECT_EQ(sink.emitted("overlay", "faded-out"), "true");
  EXPECT_FALSE(windows->overlay_cursor_on_screen());
  EXPECT_EQ(x_opacity(windows->find("overlay")->window), 0.0);
  p.pages->deliver("overlay", "fade", "true", {sink.listener("overlay", "fade")});
  EXPECT_TRUE(spin_until([&] { return windows->overlay_cursor_on_screen(); }, 10)) << "no frame of the page is needed";
  EXPECT_TRUE(spin_until([&] { return sink.emitted("overlay", "faded-in").has_value(); }, 10));
}

// While all it draws moves with the pointer, the window is the square centred on the pointer and
// moves with each position before the page draws it.
TEST_F(OverlayView, WindowOfWhatFollowsThePointerMovesAheadOfThePage) {
  follow(true);
  move_to(400, 300);
  ASSERT_TRUE(spin_until([&] { return square_at(400, 300) && x_geometry(id) == std::array<int, 4>{272, 172, 257, 256}; }, 10))
      << "centred on the pointer: " << x_geometry(id)[0] << "," << x_geometry(id)[1];
  // The window shows the new place well before the page is free again.
  const auto limit = twtest::wait_limit(1);
  p.pages->deliver("overlay", "stall", std::to_string(limit.count() * 3 / 2), {sink.listener("overlay", "stall")});
  move_to(460, 330);
  ASSERT_TRUE(spin_till([&] { return square_at(460, 330); }, std::chrono::steady_clock::now() + limit));
  EXPECT_FALSE(sink.emitted("overlay", "unstalled").has_value()) << "the page was still busy";
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "unstalled").has_value(); }, 10));
  EXPECT_TRUE(spin_until([&] { return square_at(460, 330); }, 10));
  // At the corner the window reaches past the monitor's edges; nothing else shows.
  move_to(5, 8);
  ASSERT_TRUE(spin_until([&] { return square_at(5, 8); }, 10));
  EXPECT_EQ(x_geometry(id)[0], 5 - 128);
  EXPECT_EQ(screen.others(background), 0);
  // Something that stays put: the page places the window again.
  wide(true);
  ASSERT_TRUE(spin_until([&] {
    screen.grab();
    return screen.at(0, 0) == 0x0000ff && screen.at(1279, 799) == 0x0000ff;
  }, 10));
  wide(false);
  follow(false);
  move_to(700, 500);
  ASSERT_TRUE(spin_until([&] { return square_at(700, 500); }, 10));
  EXPECT_TRUE(spin_until([&] { auto g = x_geometry(id); return g[0] >= 0 && g[2] < 640; }, 10));
  EXPECT_EQ(screen.others(background), 0);
}

TEST_F(OverlayView, WindowThatFollowsThePointerShowsOnlySentPlaces) {
  follow(true);
  check_frames_follow_moves();
}

TEST_F(OverlayView, AGlidingCursorsWindowMovesWithoutTheMainThread) { check_glide_carried(); }

// The first position after a rest reaches the main thread, which tells the page that the pointer
// moves on and hands the window over in the same pass: the next position moves it without the
// main thread, though the page has not taken the news yet (the main loop that would hear it has
// not run since).
TEST_F(OverlayView, TheFirstMoveAfterARestHandsTheWindowOver) {
  follow(true);
  p.pages->deliver("overlay", "glide", "1", {sink.listener("overlay", "glide")});
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "glided").has_value(); }));
  auto centred = [&](int x, int y) { return x_geometry(id) == std::array<int, 4>{x - 128, y - 128, 257, 256}; };
  int x = 300, y = 200;
  move_to(x, y);
  // The page draws the cursor where it rests.
  ASSERT_TRUE(spin_until([&] { return square_at(x, y) && centred(x, y); }, 10));
  spin_for(std::chrono::milliseconds(200));
  // Positions come from another thread, which waits for input between them as the pointer's does.
  auto send = [&](int to_x, int to_y) {
    std::thread([&] {
      move_to(to_x, to_y);
      p.pointer->wait_for_input(100);
    }).join();
  };
  send(x += 4, y);
  ASSERT_TRUE(spin_until([&] { return centred(x, y); }, 10));
  send(x += 4, y);
  EXPECT_TRUE(centred(x, y)) << "the window is at " << x_geometry(id)[0] << " for " << x - 128;
  send(x += 4, y);
  EXPECT_TRUE(centred(x, y)) << "the window is at " << x_geometry(id)[0] << " for " << x - 128;
  // The pointer rests: the page draws where it rests.
  EXPECT_TRUE(spin_until([&] { return square_at(x, y) && centred(x, y); }, 10));
  EXPECT_EQ(screen.others(background), 0);
}

// At a rest the thread that carries the window tells the page where the cursor rests and keeps
// the window: every position after it moves the window though the main loop does not run, the
// first one included, whether the rest is real or a pause of a starved thread. The page draws
// where each rest leaves the cursor.
TEST_F(OverlayView, ARestLeavesTheWindowWithTheThreadThatCarriesIt) {
  follow(true);
  p.pages->deliver("overlay", "glide", "1", {sink.listener("overlay", "glide")});
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "glided").has_value(); }));
  auto centred = [&](int x, int y) { return x_geometry(id) == std::array<int, 4>{x - 128, y - 128, 257, 256}; };
  int x = 300, y = 200;
  move_to(x, y);
  ASSERT_TRUE(spin_until([&] { return square_at(x, y) && centred(x, y); }, 10));
  // Positions come from another thread, which waits for input after each as the pointer's does.
  auto send = [&](int to_x, int to_y) {
    std::thread([&] {
      move_to(to_x, to_y);
      p.pointer->wait_for_input(20);
    }).join();
  };
  send(x += 4, y);
  ASSERT_TRUE(spin_until([&] { return centred(x, y); }, 10)) << "handed over";
  // A moving window leaves its picture alone: what damages it is the page drawing a frame.
  Display* d = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0;
  ASSERT_TRUE(XDamageQueryExtension(d, &event_base, &error_base));
  const Damage damage = XDamageCreate(d, static_cast<Window>(id), XDamageReportNonEmpty);
  auto drawn = [&] {
    bool damaged = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      damaged |= e.type == event_base + XDamageNotify;
    }
    if (damaged) XDamageSubtract(d, damage, None, None);
    return damaged;
  };
  spin_for(std::chrono::milliseconds(300));
  XSync(d, False);
  (void)drawn();
  for (int rest = 0; rest < 3 && !HasFailure(); ++rest) {
    std::thread([&] { p.pointer->wait_for_input(250); }).join();
    // The page draws where the cursor rests: it has been told.
    bool told = false;
    EXPECT_TRUE(spin_until([&] { return (told = told || drawn()) && square_at(x, y) && centred(x, y); }, 10))
        << "rest " << rest << (told ? "" : ": the page drew nothing");
    EXPECT_EQ(screen.others(background), 0);
    for (int i = 0; i < 4; ++i) {
      send(x += 7, y += 3);
      EXPECT_TRUE(centred(x, y)) << "after rest " << rest << ", move " << i << ": the window is at "
                                 << x_geometry(id)[0] << "," << x_geometry(id)[1] << " for " << x - 128 << ","
                                 << y - 128;
    }
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
}

// A page that is never still grows its window for what it draws beside the cursor: it grows at
// the corner it has, and the first frame drawn by the new offset (the page slow to draw it here)
// is awaited. Meanwhile the thread that carries the window keeps it following by the old rule, the
// main loop not running; that frame then comes with the move to the new offset.
TEST_F(OverlayView, AGrowingWindowIsCarriedByTheOldRuleUntilTheNewOffsetsFrame) {
  follow(true);
  p.pages->deliver("overlay", "lively", "1", {sink.listener("overlay", "lively")});
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "glided").has_value(); }));
  int x = 400, y = 300;
  auto at = [&](int offset, int size) {
    return x_geometry(id) == std::array<int, 4>{x - offset, y - offset, size + 1, size};
  };
  move_to(x, y);
  ASSERT_TRUE(spin_until([&] { return square_at(x, y) && at(128, 256); }, 10));
  p.pages->deliver("overlay", "spread", "3000", {sink.listener("overlay", "spread")});
  ASSERT_TRUE(spin_until([&] { return sink.emitted("overlay", "announced").has_value(); }, 10));
  ASSERT_TRUE(spin_until([&] { return at(128, 512); }, 10))
      << "grown at its corner: " << x_geometry(id)[0] << "," << x_geometry(id)[1] << " " << x_geometry(id)[2];
  // Positions from another thread, which then waits for input as the pointer's thread does; the
  // main loop runs only until the window is handed over.
  auto send = [&](int dx, int dy) {
    std::thread([&] {
      move_to(x += dx, y += dy);
      p.pointer->wait_for_input(40);
    }).join();
  };
  bool carried = false;
  for (int i = 0; i < 40 && !carried; ++i) {
    send(4, 2);
    carried = at(128, 512);
    if (!carried) spin_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(carried) << "no position moved the window without the main loop";
  for (int i = 0; i < 6; ++i) {
    send(5, 3);
    EXPECT_TRUE(at(128, 512)) << "move " << i << ": the window is at " << x_geometry(id)[0] << ","
                              << x_geometry(id)[1] << " for " << x - 128 << "," << y - 128;
  }
  // The page draws again: its first frame by the new offset moves the window to it.
  EXPECT_TRUE(spin_until([&] { return square_at(x, y) && at(256, 512); }, 10))
      << "the window is at " << x_geometry(id)[0] << "," << x_geometry(id)[1];
}

// On a display scaled by two the frames are numbered and read in physical pixels.
class ScaledOverlayView : public OverlayView {
  void SetUp() override {
    setenv("GDK_SCALE", "2", 1);
    scale = 2;
    OverlayView::SetUp();
  }
};

TEST_F(ScaledOverlayView, WindowMovesWithTheFrameThatDrawsItsPlace) { check_frames_follow_moves(); }

TEST_F(ScaledOverlayView, WindowThatFollowsThePointerShowsOnlySentPlaces) {
  follow(true);
  check_frames_follow_moves();
}

TEST_F(ScaledOverlayView, AGlidingCursorsWindowMovesWithoutTheMainThread) { check_glide_carried(); }

}  // namespace

namespace {

// Whether Xvfb's framebuffer file shows the real pointer at (x, y): pixels lit in a square
// below and right of it on a black root (`-br`).
bool pointer_drawn_at(const twtest::XvfbFramebuffer& fb, int x, int y) {
  std::array<std::uint32_t, 16> row{};
  for (int r = 0; r < 16; ++r) {
    if (!fb.row(x, y + r, row.data(), row.size())) return false;
    for (std::uint32_t p : row) {
      if ((p & 0xffffff) != 0) return true;
    }
  }
  return false;
}

// A compositing manager as the server sees one: the owner of the screen's selection.
struct ManagerSelection {
  Display* d = XOpenDisplay(nullptr);
  ManagerSelection() {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), w, CurrentTime);
    XSync(d, False);
  }
  // As a manager that is killed: its connection ends with the selection still held.
  ~ManagerSelection() { XCloseDisplay(d); }
};

// The pointer is hidden only while a compositing manager runs, and shown the moment one ends,
// without waiting for anyone to restore it.
TEST(SystemCursorDesktop, HiddenOnlyWhileACompositingManagerRunsAndShownTheMomentItEnds) {
  char dir[] = "/tmp/tw-fb-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    twtest::XServer x;
    ASSERT_TRUE(x.start(false, {"-fbdir", dir, "-br"})) << x.why;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // The server's own root cursor is empty.
    XDefineCursor(d, DefaultRootWindow(d), XCreateFontCursor(d, XC_left_ptr));
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 100, 100);
    XSync(d, False);
    const twtest::XvfbFramebuffer fb(std::string(dir) + "/Xvfb_screen0");
    ASSERT_TRUE(fb.ok());
    auto shown = [&] { return pointer_drawn_at(fb, 100, 100); };
    auto hidden = [&] { return !pointer_drawn_at(fb, 100, 100); };
    ASSERT_TRUE(twtest::wait_until(shown, 10)) << "the server draws no pointer";

    LinuxCursor cursor;
    auto manager = std::make_unique<ManagerSelection>();
    EXPECT_TRUE(cursor.hide());
    EXPECT_TRUE(twtest::wait_until(hidden, 10)) << "not hidden with a compositing manager running";

    manager.reset();
    EXPECT_TRUE(twtest::wait_until(shown, 10)) << "still hidden after the compositing manager ended";

    // No manager: a hide keeps the pointer (a spell of reads, none may miss it).
    EXPECT_TRUE(cursor.hide());
    XSync(d, False);
    EXPECT_FALSE(twtest::wait_until(hidden, 0.3 / twtest::wait_scale())) << "hidden with no compositing manager";

    // With a manager again, a hide hides.
    manager = std::make_unique<ManagerSelection>();
    EXPECT_TRUE(twtest::wait_until([&] { return cursor.hide() && hidden(); }, 10));
    EXPECT_TRUE(cursor.restore());
    EXPECT_TRUE(twtest::wait_until(shown, 10));
    XCloseDisplay(d);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
