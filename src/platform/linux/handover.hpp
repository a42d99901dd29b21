// Everything of the windows that crosses threads, and the only place it does. The desktop
// layer's window code runs on the main thread (GTK's); three kinds of data leave or reach it:
//
//   PageEvents  events for the pages: sent from any thread (the core's emits, the pointer
//               thread's positions), taken by the main thread, which delivers them in send order.
//   CarrySlot   the one overlay window whose cursor the pointer thread carries (see
//               overlay_window.hpp): the main thread hands it over and takes it back; meanwhile
//               the pointer thread steps the cursor and moves the window on its own X
//               connection, sends the page what it must see through PageEvents (each step to a
//               page that is not still; to a still one that the pointer moves on and where it
//               rests), and hands it back through PageEvents when it needs the main thread.
//   StackIds    the X ids of the overlays, their band windows and the spotlight: written on the
//               main thread, read by raise_to_top on whatever thread raises the overlays.
//
// And the display's scale factor, an atomic written on the main thread and read anywhere.
// Each class owns its lock; a caller never holds one across a call into GTK. Lock order: a
// CarrySlot's before the PageEvents' (the slot hands back through the events with its own held).
//
// Owner: LinuxWindows (one ThreadHandover for the whole run); the units it made get a reference.
#pragma once

#include "platform/linux/cursor_glide.hpp"
#include "platform/linux/overlay_place.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform::linux_impl {

class OverlayWindow;

// The pointer's position in a `qlo:cursor` payload.
std::optional<std::pair<double, double>> point_of(const std::string& payload);

// One event on its way to a page.
struct PendingEvent {
  std::string window, event, payload;
  std::vector<std::uint64_t> ids;
  // A position made here for a page whose cursor is smoothed here: of what kind.
  CursorGlide::Send made = CursorGlide::Send::nothing;
};

class PageEvents {
 public:
  struct State {
    std::deque<PendingEvent> queue;
    bool drain_posted = false;  // the main thread will drain the queue
  };

  // `post_drain` has the main thread drain the queue; callable from any thread.
  explicit PageEvents(std::function<void()> post_drain) : post_drain_(std::move(post_drain)) {}

  // Any thread. The page only ever needs the newest position: one it has not taken yet is
  // replaced.
  void push(PendingEvent e);
  // Any thread: has the main thread drain the queue unless it will already.
  void wake();
  void post_drain() { post_drain_(); }
  // Runs fn(State&) with the lock held. The main thread reads and takes the queue this way.
  template <class F>
  decltype(auto) locked(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(state_);
  }

 private:
  std::function<void()> post_drain_;
  std::mutex mu_;
  State state_;
};

// An overlay window as the pointer thread carries it: a copy of its cursor's smoothing and its
// place, and what moving it takes.
struct Carry {
  OverlayWindow* overlay = nullptr;  // the main thread's object, never touched by the pointer thread
  std::string label;
  unsigned long xid = 0;
  int mon_x = 0, mon_y = 0;  // the monitor's corner (root, logical pixels): the place is relative to it
  int scale = 1;             // the display's scale factor: logical to physical pixels
  CursorGlide glide;
  OverlayPlace place;
  double next = 0;         // when the cursor steps on by itself
  bool returning = false;  // handed back: the main thread takes it with the next event
  bool rested = false;     // handed back at a rest (another event waits for the page)
  // A page that is not still draws by each step of the cursor: it is sent them (to these
  // listeners) as the window moves.
  bool tells_page = false;
  std::vector<std::uint64_t> ids;
  // Where (root, physical pixels) this thread last moved the window: sent on its own connection,
  // the server may read it after what the main thread sends next.
  std::optional<std::pair<int, int>> moved;
};

// What a cursor's step sent to its page by the thread that carries the window is made as.
inline constexpr CursorGlide::Send kCarried = CursorGlide::Send::plain;

class CarrySlot {
 public:
  // Moves a window (its X id) to a root position in physical pixels; false when it cannot.
  using MoveWindow = std::function<bool(unsigned long xid, int x, int y)>;
  // Now, in ms (monotonic).
  using Clock = std::function<double()>;
  // On the calling thread's own X connection and GLib's clock unless given others (tests).
  static bool x_move(unsigned long xid, int x, int y);
  static double monotonic_ms();

  explicit CarrySlot(PageEvents& events, MoveWindow move_window = x_move, Clock now = monotonic_ms)
      : events_(events), move_window_(std::move(move_window)), now_(std::move(now)) {}

  // Main thread.
  bool busy() const { return carrying_.load(std::memory_order_acquire); }
  void hand(Carry c);
  // The carry of this overlay, taken out of the slot, if the slot holds it.
  std::optional<Carry> take(const OverlayWindow* overlay);
  // The slot lets go of a window that is going away.
  void drop(const OverlayWindow* overlay);
  // The carried overlay if it must come back before the queue is delivered: handed back, or
  // with an event queued for its page other than a position made for its smoothed cursor (here,
  // or by the main thread before it handed the window over).
  OverlayWindow* wanted_back();

  // The thread that delivers positions. A position for the carried window: the cursor steps
  // towards it and the window moves with it, here; false when the main thread must handle it.
  bool position(const std::string& window, const std::string& payload);
  // When (ms, monotonic) the cursor next moves on by itself, if it does; and that step.
  std::optional<double> due();
  void tick();

 private:
  bool move(Carry& c);         // with mu_
  void give_back(Carry& c);    // with mu_
  bool tell_page(Carry& c, double now);  // with mu_

  PageEvents& events_;
  MoveWindow move_window_;
  Clock now_;
  std::mutex mu_;
  std::optional<Carry> carry_;         // guarded by mu_
  std::atomic<bool> carrying_{false};  // carry_ holds a window
};

class StackIds {
 public:
  // Main thread.
  void add_overlay(const std::string& label, std::uint64_t xid);
  void pair_band(const std::string& overlay, const std::string& band);
  void remove(const std::string& label);
  void set_spotlight(std::uint64_t xid) { spot_ = xid; }

  // Any thread: every overlay's window, and the band window of this one (0 if none).
  std::pair<std::vector<std::uint64_t>, std::uint64_t> overlays_and_band(std::uint64_t overlay);
  std::uint64_t spotlight() const { return spot_.load(); }

 private:
  std::mutex mu_;
  std::map<std::string, std::uint64_t> overlays_;        // by label
  std::map<std::uint64_t, std::uint64_t> bands_;         // an overlay's band window, by the overlay's window
  std::atomic<std::uint64_t> spot_{0};                   // the spotlight's window while shown
};

struct ThreadHandover {
  explicit ThreadHandover(std::function<void()> post_drain) : events(std::move(post_drain)), carry(events) {}
  PageEvents events;
  CarrySlot carry;
  StackIds stacking;
  std::atomic<int> scale{1};  // the integer factor GDK (and so WebKit) applies on this display
};

}  // namespace tw::platform::linux_impl
