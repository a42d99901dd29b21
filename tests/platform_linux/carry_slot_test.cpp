#include "platform/linux/handover.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

// The overlay objects are only compared, never touched.
int kThisOverlay = 0, kOtherOverlay = 0;
OverlayWindow* const kWin = reinterpret_cast<OverlayWindow*>(&kThisOverlay);
OverlayWindow* const kOtherWin = reinterpret_cast<OverlayWindow*>(&kOtherOverlay);
const std::string kLabel = "overlay-0";

// The window as the main thread hands it over at t = 1000 ms: the cursor at rest at (500, 400)
// on a monitor whose corner is at (1280, 0), the window following by the square (offset 128).
struct Handed {
  bool still = true;    // the page is still: told the pointer moves on; else it is sent each step
  double lerp = 1;      // the page's smoothing factor: 1 pins the cursor to the pointer
  int scale = 1;
  bool awaits_new_offset = false;  // the page asked for the offset of 256, its frame is awaited
  bool follows = true;             // the place has a rule to move by
};

Carry handed(const Handed& h) {
  CursorGlide glide;
  glide.page(h.lerp, h.still);
  glide.target(500, 400, 0);
  glide.sent(CursorGlide::Send::plain);
  glide.target(500, 400, 1000);
  glide.sent(h.still ? CursorGlide::Send::glide : CursorGlide::Send::plain);
  OverlayPlace place;
  (void)place.loaded(1280, 800);
  if (h.follows) {
    (void)place.request({372, 272, 256, 256}, 3, FollowRule{128, 128});
    (void)place.pointer(500, 400);
    (void)place.drawn(3);
  }
  if (h.awaits_new_offset) (void)place.request({244, 144, 512, 512}, 4, FollowRule{256, 256});
  return Carry{
      .overlay = kWin,
      .label = kLabel,
      .xid = 77,
      .mon_x = 1280,
      .mon_y = 0,
      .scale = h.scale,
      .glide = glide,
      .place = place,
      .next = 1034,
      .tells_page = !h.still,
      .ids = {5},
  };
}

// One thing done to the slot, by either thread.
struct Act {
  enum Kind {
    position,        // a pointer position for the carried window (pointer thread)
    other_position,  // one for another overlay's window
    not_a_point,     // a payload with no position in it
    tick,            // the pointer thread's wait steps the slot
    event,           // the main thread queues another event for the carried window's page
    other_event,     // or for another window's
    page_takes,      // the main thread delivers the queue
    take,            // the main thread takes the carried window back
    take_other,      // it takes back another window
    drop,            // the carried window goes away
    drop_other,      // another one goes away
    x_gone,          // the pointer thread's X connection is lost
  } kind;
  double t = 0;
  double x = 0, y = 0;
};

Act pos(double t, double x, double y) { return {Act::position, t, x, y}; }
Act tick(double t) { return {Act::tick, t}; }
Act act(Act::Kind k, double t = 0) { return {k, t}; }

// What must hold after it.
struct Expect {
  bool handled = true;           // position: moved here (false: the main thread handles it)
  std::string moved;             // where the window moved (root, physical pixels), "" if it did not
  std::string queue;             // what waits for the pages, in order
  bool back = false;             // the main thread wants the window back (and is woken for it)
  std::optional<double> due;     // when the slot next steps on by itself
  bool carrying = true;          // the slot holds the window
  std::string taken;             // take: what came back
};
struct Row {
  Act act;
  Expect out;
};
struct Case {
  const char* name;
  Handed handed;
  std::vector<Row> rows;
};

std::string xy(double x, double y) {
  std::ostringstream s;
  s << x << ',' << y;
  return s.str();
}

// "plain 510,400" (a position made here or by the main thread, with where the cursor is drawn if
// it lags), "glide 510,400" (the pointer moves on), any other event by its name; another
// window's prefixed with its label.
std::string describe(const std::deque<PendingEvent>& queue) {
  std::string out;
  for (const PendingEvent& e : queue) {
    if (!out.empty()) out += "; ";
    if (e.window != kLabel) out += e.window + " ";
    if (e.made == CursorGlide::Send::nothing) {
      out += e.event;
      continue;
    }
    auto p = nlohmann::json::parse(e.payload);
    const bool glide = p.value("glide", false);
    EXPECT_EQ(glide, e.made == CursorGlide::Send::glide) << e.payload;
    EXPECT_EQ(e.ids, std::vector<std::uint64_t>{5});
    const double x = p["x"], y = p["y"], gx = p["gx"], gy = p["gy"];
    out += (glide ? "glide " : "plain ") + xy(x, y);
    if (gx != x || gy != y) out += " cursor " + xy(gx, gy);
  }
  return out;
}

std::string describe(const Carry& c) {
  const ViewRect& w = c.place.shown();
  std::string out = "cursor " + xy(c.glide.x(), c.glide.y()) + " window " + xy(w.x, w.y);
  if (c.place.awaits_new_offset()) out += " awaiting";
  if (c.moved) out += " moved " + xy(c.moved->first, c.moved->second);
  if (c.returning) out += " returning";
  return out;
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    double now = 1000;
    bool x_gone = false;
    std::string moved;
    int drains = 0;
    PageEvents events([&] { ++drains; });
    CarrySlot slot(
        events,
        [&](unsigned long xid, int x, int y) {
          EXPECT_EQ(xid, 77u);
          if (x_gone) return false;
          moved += (moved.empty() ? "" : "; ") + xy(x, y);
          return true;
        },
        [&] { return now; });
    slot.hand(handed(c.handed));
    int row = 0;
    for (const Row& r : c.rows) {
      SCOPED_TRACE(std::string(c.name) + ", row " + std::to_string(row++));
      moved.clear();
      if (r.act.t) now = r.act.t;
      const std::string at = nlohmann::json{{"x", r.act.x}, {"y", r.act.y}}.dump();
      std::string taken;
      switch (r.act.kind) {
        case Act::position: EXPECT_EQ(slot.position(kLabel, at), r.out.handled); break;
        case Act::other_position: EXPECT_FALSE(slot.position("overlay-1", at)); break;
        case Act::not_a_point: EXPECT_FALSE(slot.position(kLabel, "{\"x\":1}")); break;
        case Act::tick: slot.tick(); break;
        case Act::event: events.push({kLabel, "qlo:click", "{}", {5}}); break;
        case Act::other_event: events.push({"overlay-1", "qlo:click", "{}", {6}}); break;
        case Act::page_takes:
          events.locked([](PageEvents::State& s) {
            s.queue.clear();
            s.drain_posted = false;
          });
          break;
        case Act::take:
          if (auto back = slot.take(kWin)) taken = describe(*back);
          break;
        case Act::take_other: EXPECT_FALSE(slot.take(kOtherWin)); break;
        case Act::drop: slot.drop(kWin); break;
        case Act::drop_other: slot.drop(kOtherWin); break;
        case Act::x_gone: x_gone = true; break;
      }
      EXPECT_EQ(moved, r.out.moved);
      EXPECT_EQ(events.locked([](PageEvents::State& s) { return describe(s.queue); }), r.out.queue);
      EXPECT_EQ(slot.wanted_back(), r.out.back ? kWin : nullptr);
      if (r.out.back) {
        EXPECT_TRUE(events.locked([](PageEvents::State& s) { return s.drain_posted; }));
      }
      EXPECT_EQ(slot.due(), r.out.due);
      EXPECT_EQ(slot.busy(), r.out.carrying);
      EXPECT_EQ(taken, r.out.taken);
    }
  }
}

// The pointer thread moves the window with each position and with its own steps, and tells the
// page what the main thread would have: a page that is not still each step, a still one that
// the pointer moves on and where the cursor rests. The window stays carried throughout.
TEST(CarrySlot, MovesTheWindowAndTellsThePageWhatItMustSee) {
  run({
      {"a page that is not still is sent each step as the window moves; one it has not taken is replaced",
       {.still = false},
       {{pos(1017, 510, 400), {.moved = "1662,272", .queue = "plain 510,400"}},
        {pos(1034, 520, 400), {.moved = "1672,272", .queue = "plain 520,400"}},
        {act(Act::page_takes), {}},
        // Within a frame of the last step the cursor waits: the page sees it lag.
        {pos(1040, 530, 400), {.queue = "plain 530,400 cursor 520,400", .due = 1074}},
        {tick(1060), {.queue = "plain 530,400 cursor 520,400", .due = 1074}},
        {tick(1074), {.moved = "1682,272", .queue = "plain 530,400"}}}},
      {"a still page in motion is told nothing more; at rest it is queued the resting position and the "
       "window stays; the next motion's glide",
       {.still = true},
       {{pos(1017, 510, 400), {.moved = "1662,272", .due = 1117}},
        {pos(1034, 520, 400), {.moved = "1672,272", .due = 1134}},
        {tick(1100), {.due = 1134}},
        {tick(1134), {.queue = "plain 520,400"}},
        {act(Act::page_takes), {}},
        {pos(1200, 530, 400), {.moved = "1682,272", .queue = "glide 530,400", .due = 1300}},
        {pos(1217, 540, 400), {.moved = "1692,272", .queue = "glide 530,400", .due = 1317}}}},
      {"a resting position the page has not taken when the pointer moves on is replaced by one that still "
       "moves the page, not by a glide",
       {.still = true},
       {{pos(1017, 510, 400), {.moved = "1662,272", .due = 1117}},
        {tick(1117), {.queue = "plain 510,400"}},
        {pos(1200, 530, 400), {.moved = "1682,272", .queue = "plain 530,400"}},
        {pos(1217, 540, 400), {.moved = "1692,272", .queue = "plain 540,400"}},
        {act(Act::page_takes), {}},
        {pos(1234, 550, 400), {.moved = "1702,272", .queue = "glide 550,400", .due = 1334}}}},
      {"a cursor that lags catches up with the pointer that stopped by the slot's own steps, moving the "
       "window; then the rest",
       {.still = true, .lerp = 0.5},
       {{pos(1017, 532, 400), {.moved = "1668,272", .due = 1051}},
        {tick(1040), {.due = 1051}},
        {tick(1051), {.moved = "1684,272", .due = 1117}},
        {tick(1117), {.queue = "plain 532,400"}}}},
      {"a window awaiting a new offset's frame moves by its old rule",
       {.still = false, .awaits_new_offset = true},
       {{pos(1017, 510, 400), {.moved = "1662,272", .queue = "plain 510,400"}},
        {act(Act::take), {.queue = "plain 510,400", .carrying = false,
                          .taken = "cursor 510,400 window 382,272 awaiting moved 1662,272"}}}},
      {"on a display scaled by 2 the window moves in physical pixels",
       {.still = false, .scale = 2},
       {{pos(1017, 510, 400), {.moved = "3324,544", .queue = "plain 510,400"}}}},
  });
}

// What sends the window back to the main thread, and what does not; the main thread takes it
// back or lets it go.
TEST(CarrySlot, HandsTheWindowBackOnlyWhenItNeedsTheMainThread) {
  run({
      {"a still page at rest with another event waiting: handed back, rested; the pointer moving on keeps "
       "it here until the main thread takes it",
       {.still = true},
       {{act(Act::event), {.queue = "qlo:click", .back = true, .due = 1100}},
        {tick(1100), {.queue = "qlo:click", .back = true}},
        {pos(1117, 510, 400), {.moved = "1662,272", .queue = "qlo:click", .back = true, .due = 1217}},
        {act(Act::take), {.queue = "qlo:click", .carrying = false, .taken = "cursor 510,400 window 382,272 moved 1662,272"}},
        {pos(1134, 520, 400), {.handled = false, .queue = "qlo:click", .carrying = false}}}},
      {"a page that is not still is sent its steps whatever else waits for it",
       {.still = false},
       {{act(Act::event), {.queue = "qlo:click", .back = true}},
        {pos(1017, 510, 400), {.moved = "1662,272", .queue = "qlo:click; plain 510,400", .back = true}}}},
      {"a move that cannot be sent hands the window back with that position, and the ones after it",
       {.still = false},
       {{act(Act::x_gone), {}},
        {pos(1017, 510, 400), {.handled = false, .back = true}},
        {pos(1034, 520, 400), {.handled = false, .back = true}},
        {tick(1100), {.back = true}},
        {act(Act::take), {.carrying = false, .taken = "cursor 510,400 window 372,272 returning"}}}},
      {"a place with no rule to move by goes back with the position",
       {.still = false, .follows = false},
       {{pos(1017, 510, 400), {.handled = false, .back = true}}}},
      {"positions for other windows, payloads with no position and other windows' events are not the slot's",
       {.still = true},
       {{act(Act::other_position, 1017), {.handled = false, .due = 1100}},
        {act(Act::not_a_point, 1017), {.handled = false, .due = 1100}},
        {act(Act::other_event), {.queue = "overlay-1 qlo:click", .due = 1100}},
        {act(Act::take_other), {.queue = "overlay-1 qlo:click", .due = 1100}},
        {act(Act::drop_other), {.queue = "overlay-1 qlo:click", .due = 1100}},
        {act(Act::drop), {.queue = "overlay-1 qlo:click", .carrying = false}},
        {pos(1034, 520, 400), {.handled = false, .queue = "overlay-1 qlo:click", .carrying = false}}}},
  });
}

}  // namespace
}  // namespace tw::platform::linux_impl
