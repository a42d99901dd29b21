// Where an overlay window stands and what its frames show: the decisions behind every move and
// resize of an overlay, kept apart from GTK so they can be tested as a table.
//
// The page lays out over its whole monitor and shifts its body so the window shows the part it
// covers; every frame it draws carries a number (a stamp) in a column the window never shows.
// The window must always stand where the frame on screen was drawn for, and its pointer must not
// be hidden unless a frame that draws the decorated cursor is on screen.
//
// States:
//   placed     The window stands where the page asked. A request that keeps the corner applies
//              at once: a resize keeps the pixels at the corner (the X server and the view keep
//              the old picture until the page draws at the new size), so the frame on screen
//              stays where it was drawn for.
//   switching  A request that moves the window waits for the first frame drawn with the new
//              shift (its stamp or a later one), then moves (and resizes) in the same pass that
//              puts that frame in the window. A frame that never comes (page stalled, process
//              gone) ends the wait after a timeout. A newer request replaces a waiting one.
//   following  What is drawn fits a window placed by a rule: its corner is the newest pointer
//              position minus an offset (a square centred on the pointer, or a larger one while
//              what is drawn lags further behind it). The window moves as each position arrives, before the
//              page draws it, and the page shifts its body by the same rule; a frame drawn for
//              an older position shows translated with the pointer, so the cursor stays where
//              the page put it relative to the pointer, and a stalled page never freezes it.
//              Entering it is a move (switching, then following). A new size with the same
//              offset applies at once; a new offset waits, still following by the old rule, for
//              the first frame drawn by the new one, however long it takes (no timeout: the
//              frames on screen are drawn by the old rule). Leaving it waits the same way, following
//              on, for the first frame drawn for the page's last shift (the frame on screen may
//              be drawn for an older position), and then stands where that frame is drawn for.
//              A page that asks again from a frame number past that of a new offset still
//              awaited already draws by that offset: the window takes it with its first frame,
//              and what was asked after it with the first frame drawn for that.
//   hidden     The window is not on screen (no compositor, not shown, page not loaded, web
//              process gone): no cursor is drawn whatever the page says.
//
// Cursor on screen: the page says when its cursor shows or goes, each with a new stamp. The
// cursor counts as drawn once the window is on screen and a frame with that stamp (or a later
// one) has been drawn since; it stops counting at once when the page hides it, the window is
// hidden or the page is gone.
//
// Owner: an overlay's OverlayWindow, and a copy in the CarrySlot while the pointer thread carries
// the window. No locks: each copy is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tw::platform::linux_impl {

// A rectangle in logical pixels.
struct ViewRect {
  int x = 0, y = 0, w = 1, h = 1;
  bool operator==(const ViewRect&) const = default;
};

// Whether stamp a is b or was drawn after it (stamps count up modulo 2^24).
bool stamp_reached(std::uint32_t a, std::uint32_t b);

// Sizes of a window's frames (logical pixels).
struct FrameSize {
  int w = 0, h = 0;
  bool operator==(const FrameSize&) const = default;
};

// Whether a frame the page numbered ends the picture held across a resize: one drawn at the
// size last asked of the window, or at any size but the held picture's. The configure of a move
// made just before a resize may be read after it: the view is allocated the size before the
// resize for a frame, and that frame is no sign that the page has drawn at the new size.
bool frame_ends_held(FrameSize frame, FrameSize asked, FrameSize held);

// The window's corner is the pointer position minus this.
struct FollowRule {
  int ox = 0, oy = 0;
  bool operator==(const FollowRule&) const = default;
};

class OverlayPlace {
 public:
  // What the window does after an input.
  struct Step {
    std::optional<ViewRect> place;  // move and/or resize to this (relative to the monitor)
    bool cursor_changed = false;    // cursor_drawn() changed
  };

  // A fresh page on a monitor of this size: it draws at its origin over the whole monitor.
  Step loaded(int monitor_w, int monitor_h);
  // The page's wish: the part of the monitor to cover, the stamp of the first frame drawn for it,
  // and the rule by which the window moves with the pointer from then on, if it does.
  Step request(ViewRect want, std::uint32_t stamp, std::optional<FollowRule> follow);
  // A frame with this stamp was put in the window's buffer.
  Step drawn(std::uint32_t stamp);
  // The newest pointer position sent to the page (monitor-relative logical pixels); where the
  // cursor is smoothed natively, the smoothed cursor's.
  Step pointer(double x, double y);
  // The monitor changed size: the window covers the new size from where it stands, and the page
  // fits it again.
  Step resized(int monitor_w, int monitor_h);
  // The frame a move waits for did not come in time: the window goes where the page asked,
  // unless it follows and awaits a new offset's frame.
  Step timeout();
  // The page shows or hides its cursor from the frame with this stamp on.
  Step cursor(bool shown, std::uint32_t stamp);
  // The window went on or off screen; the page went away (its process ended, or it reloads).
  Step visible(bool on);
  Step page_gone();

  const ViewRect& shown() const { return shown_; }
  bool following() const { return following_; }
  bool waiting() const { return pending_.has_value(); }
  // Whether each drawn frame's stamp must be read: reading costs a round trip to the X server.
  bool wants_stamps() const;
  bool cursor_drawn() const { return cursor_drawn_; }
  // Whether a frame with this stamp is one a waiting move waits for.
  bool awaits(std::uint32_t stamp) const { return pending_ && stamp_reached(stamp, pending_->stamp); }
  // Whether a following window awaits the first frame drawn by a new offset (following by the
  // old rule meanwhile): no timeout ends that wait.
  bool awaits_new_offset() const { return following_ && pending_ && pending_->follow; }
  // Whether the window may move by its rule with no frame read but the one a new offset awaits:
  // it follows, and no cursor waits to be seen. A stop still awaited is not: the page may ask to
  // follow again before its frame comes.
  bool rule_alone() const {
    return following_ && (!pending_ || pending_->follow) && !(visible_ && cursor_shown_ && !cursor_seen_);
  }

 private:
  struct Pending {
    ViewRect at;
    std::uint32_t stamp = 0;
    std::optional<FollowRule> follow;
  };
  Step place(ViewRect at);
  Step arrive();
  Step arrive_drawn();
  std::optional<ViewRect> follow_rect(int w, int h) const;
  Step settle_cursor(Step s);

  int mon_w_ = 1, mon_h_ = 1;
  ViewRect shown_;
  std::optional<Pending> pending_;
  std::optional<Pending> then_;  // asked for while the page already drew by pending_: comes after it
  bool following_ = false;
  FollowRule rule_;
  std::optional<std::pair<double, double>> pointer_;  // newest position while following or about to
  std::optional<std::uint32_t> drawn_;                // stamp of the last frame read
  bool visible_ = false;
  bool loaded_ = false;
  bool cursor_shown_ = false;  // by the page
  std::uint32_t cursor_stamp_ = 0;
  bool cursor_seen_ = false;   // a frame at or after cursor_stamp_ drawn while visible
  bool cursor_drawn_ = false;
};

}  // namespace tw::platform::linux_impl
