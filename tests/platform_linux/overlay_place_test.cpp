/*
 * Table-driven tests for OverlayPlace, which decides where an overlay window stands and when a
 * page's cursor counts as drawn. Its inputs are page requests, numbered frame stamps, pointer
 * positions, timeouts, visibility and monitor size. Each case builds a fresh OverlayPlace, calls
 * loaded with the monitor size, then feeds one Input per row through feed and checks the returned
 * Step and the object's getters after each row. Moves and new offsets wait for a frame whose stamp
 * is at or past the request's, while a resize that keeps the corner applies at once. Later tests
 * check when stamps need reading, the held-picture rule in frame_ends_held, and a copied
 * OverlayPlace following by the old rule while a new offset's frame is awaited.
 */
#include "platform/linux/overlay_place.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

// One input to the unit, and what the window must do after it.
struct Input {
  // The kinds map one to one onto OverlayPlace calls in feed, which fixes the fields each kind
  // reads; fields a kind does not read keep their defaults.
  enum Kind { request, follow_request, drawn, pointer, timeout, cursor_on, cursor_off, visible, hidden, gone, resized } kind;
  ViewRect rect{};     // request / resized (w, h)
  // Frame number of the request, the drawn frame or the cursor report; the tests expect
  // comparisons to wrap, so 1 counts as after 0xfffffe.
  std::uint32_t stamp = 0;
  double x = 0, y = 0;  // pointer
  // With the default 128, a 256 by 256 window stands centred on the pointer.
  int ox = 128, oy = 128;  // follow_request: the corner's offset from the pointer
};
// What a row expects after its input: place is compared with Step::place, shown with shown(),
// following with following(), and cursor with cursor_drawn() only in the cursor test.
struct Expect {
  std::optional<ViewRect> place;  // the move or resize made, if any
  // Where the window stands after the input, whether or not it moved in this step.
  ViewRect shown;
  bool following = false;
  bool cursor = false;
};
// Rows of a case share one OverlayPlace and run in order, so each expectation depends on all
// earlier rows.
struct Row {
  Input in;
  Expect out;
};
struct Case {
  const char* name;
  std::vector<Row> rows;
};

// Size passed to loaded by the two table tests; after loaded the window covers the monitor, so
// early rows expect kWhole as shown.
constexpr ViewRect kMonitor{0, 0, 1280, 800};
// Shorthand for an empty place in the tables.
const std::nullopt_t none = std::nullopt;

// Routes one Input to the matching OverlayPlace call and returns its Step; a plain request passes
// no FollowRule, a follow_request builds one from ox and oy, and resized reads only the rect's
// width and height.
OverlayPlace::Step feed(OverlayPlace& p, const Input& in) {
  switch (in.kind) {
    case Input::request: return p.request(in.rect, in.stamp, std::nullopt);
    case Input::follow_request: return p.request(in.rect, in.stamp, FollowRule{in.ox, in.oy});
    case Input::drawn: return p.drawn(in.stamp);
    case Input::pointer: return p.pointer(in.x, in.y);
    case Input::timeout: return p.timeout();
    case Input::cursor_on: return p.cursor(true, in.stamp);
    case Input::cursor_off: return p.cursor(false, in.stamp);
    case Input::visible: return p.visible(true);
    case Input::hidden: return p.visible(false);
    case Input::gone: return p.page_gone();
    case Input::resized: return p.resized(in.rect.w, in.rect.h);
  }
  // Reached only for a kind outside the enum; yields an empty Step.
  return {};
}

// Aggregate initialisation goes in field order, so each helper leaves the trailing fields at their
// defaults; follow must spell out x and y to reach ox and oy.
Input req(ViewRect r, std::uint32_t stamp) { return {Input::request, r, stamp}; }
Input follow(ViewRect r, std::uint32_t stamp, int ox = 128, int oy = 128) {
  return {Input::follow_request, r, stamp, 0, 0, ox, oy};
}
Input drawn(std::uint32_t stamp) { return {Input::drawn, {}, stamp}; }
Input ptr(double x, double y) { return {Input::pointer, {}, 0, x, y}; }
// For inputs that carry at most a stamp: timeout, cursor, visibility and page gone.
Input of(Input::Kind k, std::uint32_t stamp = 0) { return {k, {}, stamp}; }

// The shown rect right after loaded, equal to kMonitor.
const ViewRect kWhole{0, 0, 1280, 800};
const ViewRect kSquare{372, 272, 256, 256};  // centred on (500, 400)

// In the first following case, drawn(3) puts the corner at the last pointer minus the offset, 510
// - 128 = 382 and 400 - 128 = 272. ptr(530.4, 410.6) rounds to 402, 283, and ptr(530.2, 411.2)
// rounds to that same corner, so no place is reported. A request larger than the monitor is cut to
// 1280 by 800, where the window already stands, so nothing moves.
TEST(OverlayPlace, WindowStandsWhereTheFrameOnScreenWasDrawnFor) {
  // In the offset-change case, follow({244, 144, 512, 512}, 4, 256, 256) waits. Meanwhile ptr(510,
  // 400) still moves the window by the old 128 offset to 382, 272, and drawn(4) applies the new
  // offset to that same pointer: 510 - 256 = 254 and 400 - 256 = 144. A monitor resize keeps the
  // corner 372, 272 and takes the new size.
  const std::vector<Case> cases = {
      {"a move waits for the frame drawn with the new shift, a later stamp counts too",
       {{req({100, 100, 256, 256}, 5), {none, kWhole}},
        {drawn(4), {none, kWhole}},
        {drawn(6), {ViewRect{100, 100, 256, 256}, {100, 100, 256, 256}}}}},
      {"a frame already drawn with that stamp moves the window at once",
       {{drawn(7), {none, kWhole}}, {req({100, 100, 256, 256}, 7), {ViewRect{100, 100, 256, 256}, {100, 100, 256, 256}}}}},
      {"a resize that keeps the corner applies at once, growth and shrink alike",
       {{req({0, 0, 256, 256}, 9), {ViewRect{0, 0, 256, 256}, {0, 0, 256, 256}}},
        {req({0, 0, 640, 384}, 9), {ViewRect{0, 0, 640, 384}, {0, 0, 640, 384}}}}},
      {"a newer request replaces the waiting one; the old frame moves nothing",
       {{req({100, 100, 256, 256}, 5), {none, kWhole}},
        {req({300, 100, 256, 256}, 6), {none, kWhole}},
        {drawn(5), {none, kWhole}},
        {drawn(6), {ViewRect{300, 100, 256, 256}, {300, 100, 256, 256}}}}},
      {"a frame that never comes ends the wait where the page asked",
       {{req({100, 100, 256, 256}, 5), {none, kWhole}}, {of(Input::timeout), {ViewRect{100, 100, 256, 256}, {100, 100, 256, 256}}}}},
      {"a request larger than the monitor is cut to it",
       {{req({0, 0, 5000, 5000}, 1), {none, kWhole}}}},
      {"following starts with the frame drawn for the square, then moves with each newer position",
       {{follow(kSquare, 3), {none, kWhole}},
        {ptr(510, 400), {none, kWhole}},
        {drawn(3), {ViewRect{382, 272, 256, 256}, {382, 272, 256, 256}, true}},
        {ptr(530.4, 410.6), {ViewRect{402, 283, 256, 256}, {402, 283, 256, 256}, true}},
        {ptr(530.2, 411.2), {none, {402, 283, 256, 256}, true}}}},
      {"positions before following is asked move nothing",
       {{ptr(900, 100), {none, kWhole}}, {follow(kSquare, 3), {none, kWhole}}, {drawn(3), {kSquare, kSquare, true}}}},
      {"leaving following follows on until the frame drawn for the page's last shift, then stands there",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {ptr(600, 400), {ViewRect{472, 272, 256, 256}, {472, 272, 256, 256}, true}},
        {req({422, 272, 256, 256}, 4), {none, {472, 272, 256, 256}, true}},
        {ptr(610, 400), {ViewRect{482, 272, 256, 256}, {482, 272, 256, 256}, true}},
        {drawn(3), {none, {482, 272, 256, 256}, true}},
        {drawn(4), {ViewRect{422, 272, 256, 256}, {422, 272, 256, 256}}},
        {ptr(700, 400), {none, {422, 272, 256, 256}}}}},
      {"leaving following for a wider place: the newer request replaces the first, a frame that never "
       "comes ends the wait",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {req({372, 272, 256, 256}, 4), {none, kSquare, true}},
        {req({192, 256, 704, 320}, 5), {none, kSquare, true}},
        {drawn(4), {none, kSquare, true}},
        {of(Input::timeout), {ViewRect{192, 256, 704, 320}, {192, 256, 704, 320}}}}},
      {"while following, a new size with the same corner applies at once; a new offset waits for its frame, "
       "following by the old rule meanwhile",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {follow({372, 272, 512, 512}, 3), {ViewRect{372, 272, 512, 512}, {372, 272, 512, 512}, true}},
        {follow({244, 144, 512, 512}, 4, 256, 256), {none, {372, 272, 512, 512}, true}},
        {ptr(510, 400), {ViewRect{382, 272, 512, 512}, {382, 272, 512, 512}, true}},
        {drawn(4), {ViewRect{254, 144, 512, 512}, {254, 144, 512, 512}, true}},
        {ptr(520, 400), {ViewRect{264, 144, 512, 512}, {264, 144, 512, 512}, true}},
        {follow({392, 272, 256, 256}, 5), {none, {264, 144, 512, 512}, true}},
        {drawn(5), {ViewRect{392, 272, 256, 256}, {392, 272, 256, 256}, true}}}},
      {"a new offset's frame that is slow to come: the window follows by the old rule however long it takes, "
       "and moves with that frame",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {follow({372, 272, 512, 512}, 3), {ViewRect{372, 272, 512, 512}, {372, 272, 512, 512}, true}},
        {follow({244, 144, 512, 512}, 4100, 256, 256), {none, {372, 272, 512, 512}, true}},
        {of(Input::timeout), {none, {372, 272, 512, 512}, true}},
        {ptr(510, 400), {ViewRect{382, 272, 512, 512}, {382, 272, 512, 512}, true}},
        {of(Input::timeout), {none, {382, 272, 512, 512}, true}},
        {drawn(5), {none, {382, 272, 512, 512}, true}},
        {drawn(4100), {ViewRect{254, 144, 512, 512}, {254, 144, 512, 512}, true}}}},
      {"a new offset that needs a larger window grows it at once at its corner; only then comes the frame",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {follow({244, 144, 512, 512}, 4100, 256, 256), {ViewRect{372, 272, 512, 512}, {372, 272, 512, 512}, true}},
        {drawn(3), {none, {372, 272, 512, 512}, true}},
        {drawn(4100), {ViewRect{244, 144, 512, 512}, {244, 144, 512, 512}, true}}}},
      {"asked back to the old offset by a page already drawing by the new one: the new one comes with its "
       "frame, the old one after it with its own",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {follow({372, 272, 512, 512}, 3), {ViewRect{372, 272, 512, 512}, {372, 272, 512, 512}, true}},
        {follow({244, 144, 512, 512}, 4100, 256, 256), {none, {372, 272, 512, 512}, true}},
        // Withdrawn before the page drew by it (an older frame number): the old rule simply holds.
        {follow({372, 272, 512, 512}, 5), {none, {372, 272, 512, 512}, true}},
        {drawn(4100), {none, {372, 272, 512, 512}, true}},
        {follow({244, 144, 512, 512}, 8200, 256, 256), {none, {372, 272, 512, 512}, true}},
        // Drawn by it already (a frame number past it): both wait their frames, in turn.
        {follow({372, 272, 512, 512}, 12300), {none, {372, 272, 512, 512}, true}},
        {ptr(510, 400), {ViewRect{382, 272, 512, 512}, {382, 272, 512, 512}, true}},
        {drawn(8201), {ViewRect{254, 144, 512, 512}, {254, 144, 512, 512}, true}},
        {ptr(520, 400), {ViewRect{264, 144, 512, 512}, {264, 144, 512, 512}, true}},
        {drawn(12300), {ViewRect{392, 272, 512, 512}, {392, 272, 512, 512}, true}}}},
      {"an offset asked for after one that would shrink the window: the window keeps the larger size, and "
       "both offsets come in turn with their frames",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {follow({244, 144, 512, 512}, 4100, 256, 256), {ViewRect{372, 272, 512, 512}, {372, 272, 512, 512}, true}},
        {drawn(4100), {ViewRect{244, 144, 512, 512}, {244, 144, 512, 512}, true}},
        {follow(kSquare, 8200), {none, {244, 144, 512, 512}, true}},
        {follow({244, 144, 512, 512}, 12300, 256, 256), {none, {244, 144, 512, 512}, true}},
        {drawn(8201), {ViewRect{372, 272, 512, 512}, {372, 272, 512, 512}, true}},
        {drawn(12300), {ViewRect{244, 144, 512, 512}, {244, 144, 512, 512}, true}}}},
      {"a monitor that changes size is covered from where the window stands, following ends",
       {{follow(kSquare, 3), {none, kWhole}},
        {drawn(3), {kSquare, kSquare, true}},
        {{Input::resized, {0, 0, 1920, 1080}}, {ViewRect{372, 272, 1920, 1080}, {372, 272, 1920, 1080}}}}},
  };
  // A new OverlayPlace for each case keeps state from leaking between cases; the Step from loaded
  // is not checked.
  for (const Case& c : cases) {
    OverlayPlace p;
    (void)p.loaded(kMonitor.w, kMonitor.h);
    int row = 0;
    for (const Row& r : c.rows) {
      auto step = feed(p, r.in);
      // The trace names the case and row index so a failure points to the exact row.
      SCOPED_TRACE(std::string(c.name) + ", row " + std::to_string(row++));
      EXPECT_EQ(step.place, r.out.place);
      EXPECT_EQ(p.shown(), r.out.shown);
      EXPECT_EQ(p.following(), r.out.following);
    }
  }
}

// A cursor_on counts once a frame with its stamp or a later one is drawn while the window is
// visible. A frame drawn before the report counts too, frames drawn while hidden do not, and
// cursor_off or page_gone clear it at once.
TEST(OverlayPlace, CursorCountsOnlyOnceAFrameDrawingItIsOnScreen) {
  const std::vector<Case> cases = {
      {"shown by the page, then drawn while the window is on screen",
       {{of(Input::visible), {none, kWhole}},
        {of(Input::cursor_on, 4), {none, kWhole, false, false}},
        {drawn(3), {none, kWhole, false, false}},
        {drawn(4), {none, kWhole, false, true}},
        {drawn(5), {none, kWhole, false, true}}}},
      {"a frame drawn before the page's report already counts",
       {{of(Input::visible), {none, kWhole}}, {drawn(4), {none, kWhole}}, {of(Input::cursor_on, 4), {none, kWhole, false, true}}}},
      {"frames drawn while the window is off screen do not count; it needs a frame after it is back",
       {{of(Input::cursor_on, 4), {none, kWhole}},
        {drawn(4), {none, kWhole, false, false}},
        {of(Input::visible), {none, kWhole, false, false}},
        {drawn(4), {none, kWhole, false, true}},
        {of(Input::hidden), {none, kWhole, false, false}},
        {of(Input::visible), {none, kWhole, false, false}},
        {drawn(4), {none, kWhole, false, true}}}},
      {"hidden by the page, or the page gone: at once, before any frame",
       {{of(Input::visible), {none, kWhole}},
        {of(Input::cursor_on, 4), {none, kWhole}},
        {drawn(4), {none, kWhole, false, true}},
        {of(Input::cursor_off, 5), {none, kWhole, false, false}},
        {of(Input::cursor_on, 6), {none, kWhole, false, false}},
        {drawn(6), {none, kWhole, false, true}},
        {of(Input::gone), {none, kWhole, false, false}},
        {drawn(7), {none, kWhole, false, false}}}},
      {"stamps wrap around",
       {{of(Input::visible), {none, kWhole}}, {of(Input::cursor_on, 0xfffffe), {none, kWhole}}, {drawn(1), {none, kWhole, false, true}}}},
  };
  for (const Case& c : cases) {
    OverlayPlace p;
    (void)p.loaded(kMonitor.w, kMonitor.h);
    int row = 0;
    for (const Row& r : c.rows) {
      // Read before the input, so cursor_changed can be checked against a real flip of
      // cursor_drawn in either direction, and must be false when it stays.
      const bool before = p.cursor_drawn();
      auto step = feed(p, r.in);
      SCOPED_TRACE(std::string(c.name) + ", row " + std::to_string(row++));
      EXPECT_EQ(p.cursor_drawn(), r.out.cursor);
      EXPECT_EQ(step.cursor_changed, before != p.cursor_drawn());
    }
  }
}

// wants_stamps tells whether drawn frame numbers can change anything at this moment.
TEST(OverlayPlace, StampsAreReadOnlyWhileTheyDecideSomething) {
  OverlayPlace p;
  (void)p.loaded(1280, 800);
  EXPECT_TRUE(p.wants_stamps());  // placed by the page: a move may come for a frame already drawn
  (void)p.request(kSquare, 3, FollowRule{128, 128});
  (void)p.drawn(3);
  // Following with no move or cursor pending, frame stamps decide nothing.
  ASSERT_TRUE(p.following());
  EXPECT_FALSE(p.wants_stamps());
  (void)p.visible(true);
  (void)p.cursor(true, 4);
  // A cursor shown while visible awaits its frame.
  EXPECT_TRUE(p.wants_stamps());
  (void)p.drawn(4);
  // That frame settles the cursor, so stamps are not needed again.
  EXPECT_FALSE(p.wants_stamps());
  (void)p.request({0, 0, 256, 256}, 5, FollowRule{64, 64});  // a new rule waits for its frame
  EXPECT_TRUE(p.wants_stamps());
}

// A numbered frame ends the picture held across a resize unless it comes at the size before the
// resize while another was asked (a move's configure read after the resize).
TEST(OverlayPlace, OnlyAFrameDrawnSinceTheResizeEndsTheHeldPicture) {
  // frame is the size a numbered frame came at, asked the size last requested, and held the size
  // of the picture kept across the resize.
  struct Row {
    const char* what;
    FrameSize frame, asked, held;
    bool ends;
  };
  const FrameSize square{257, 256}, large{513, 512};
  // The rows expect the held picture to end unless the frame comes at the held size while a
  // different size was asked. A frame at any other size, such as 1 by 1, ends it, and so does one
  // at the held size when that size is also the one asked.
  const std::vector<Row> rows = {
      {"shrunk, at the new size", square, square, large, true},
      {"shrunk, the size before read late", large, square, large, false},
      {"grown, at the new size", large, large, square, true},
      {"grown, the size before read late", square, large, square, false},
      {"a new view at a size of its own", FrameSize{1, 1}, square, large, true},
      {"asked back to the held size", square, square, square, true},
  };
  for (const Row& r : rows) EXPECT_EQ(frame_ends_held(r.frame, r.asked, r.held), r.ends) << r.what;
}

// The pointer thread carries a copy of the place: while a new offset's frame is awaited (a page
// growing its window for what it draws), the copy moves the window by the old rule, and that
// frame, put in by the main thread, moves it by the new one from wherever the copy left it. No
// timeout ends that wait; a stop still awaited, or a cursor not yet seen, needs the frames read.
TEST(OverlayPlace, AWindowAwaitingANewOffsetsFrameMovesByTheOldRuleAlone) {
  // Visible, with a cursor at stamp 2 that frame 3 also settles, so once following only the offset
  // change can await a frame.
  OverlayPlace p;
  (void)p.loaded(1280, 800);
  (void)p.visible(true);
  (void)p.cursor(true, 2);
  (void)p.request(kSquare, 3, FollowRule{128, 128});
  EXPECT_FALSE(p.rule_alone());  // not following yet
  (void)p.drawn(3);
  ASSERT_TRUE(p.following());
  EXPECT_TRUE(p.rule_alone());
  EXPECT_FALSE(p.awaits_new_offset());
  (void)p.pointer(500, 400);
  // Grows at the corner it has, then awaits the first frame drawn by the new offset.
  EXPECT_EQ(p.request({244, 144, 512, 512}, 0x1004, FollowRule{256, 256}).place, (ViewRect{372, 272, 512, 512}));
  // Corner 372, 272 is where the old rule put the window for pointer 500, 400; the new rule's
  // corner, 500 - 256 = 244, waits for frame 0x1004.
  ASSERT_TRUE(p.waiting());
  EXPECT_TRUE(p.awaits_new_offset());
  EXPECT_TRUE(p.rule_alone());
  // The copy goes on alone from here; p is not used again.
  OverlayPlace carried = p;
  // Old rule: 600 - 128 = 472 and 450 - 128 = 322; the new offset is not used yet.
  EXPECT_EQ(carried.pointer(600, 450).place, (ViewRect{472, 322, 512, 512}));
  EXPECT_EQ(carried.pointer(640, 470).place, (ViewRect{512, 342, 512, 512}));
  // A timeout does not end the wait for a new offset, unlike a plain move.
  EXPECT_FALSE(carried.timeout().place);
  EXPECT_TRUE(carried.waiting());
  // awaits(stamp) tells whether a frame with that stamp would settle the wait; 5 comes before
  // 0x1004.
  EXPECT_FALSE(carried.awaits(5));  // drawn by the old rule
  EXPECT_TRUE(carried.awaits(0x1004));
  // New rule applied to the last pointer the copy saw: 640 - 256 = 384 and 470 - 256 = 214.
  EXPECT_EQ(carried.drawn(0x1004).place, (ViewRect{384, 214, 512, 512}));
  EXPECT_FALSE(carried.waiting());
  EXPECT_TRUE(carried.rule_alone());
  // A cursor the page shows anew must be seen in a frame: that needs the stamps read.
  (void)carried.cursor(true, 0x1009);
  // rule_alone is false while a cursor awaits its frame.
  EXPECT_FALSE(carried.rule_alone());
  (void)carried.drawn(0x1009);
  EXPECT_TRUE(carried.rule_alone());
  // Stopping is awaited on the main thread: the page may ask to follow again before its frame.
  (void)carried.request({384, 214, 256, 256}, 0x100a, std::nullopt);
  // A request without a rule does not end following at once; it waits for frame 0x100a, so the
  // copy can no longer decide alone.
  EXPECT_TRUE(carried.following());
  EXPECT_FALSE(carried.awaits_new_offset());
  EXPECT_FALSE(carried.rule_alone());
}

}  // namespace
}  // namespace tw::platform::linux_impl
