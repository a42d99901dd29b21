// One overlay window: what it does while its page draws the decorated cursor and the window
// follows the pointer. It owns the window's place on its monitor (`OverlayPlace`, its states
// written at its top), the cursor's smoothing (`CursorGlide`), the hand-over of the window to
// the pointer thread while it follows the cursor by its rule, the frame stamps read from the view's
// drawing, the picture held across a resize, and the link to its band window.
//
// Owner: the window's record (`Win::overlay`), made with an overlay's window and gone with it.
// Thread: the main thread only. While the window is carried, the pointer thread works on a copy
// of the glide and the place in the `CarrySlot` (handover.hpp); this object's copies are stale
// until `take_back`, which everything that touches the window calls first.
//
// How a pointer position reaches the screen: the pointer thread delivers it as a `qlo:cursor`
// event (PageEvents, or straight into the CarrySlot while the window is carried, where the
// cursor steps and the window moves with XMoveWindow); the main thread drains the events
// (page_bridge.cpp): the cursor takes the position (`glide_to`), the window moves with it
// (`pointer_at` → `OverlayPlace::pointer` → `apply` → `move_overlay`), the page is sent what it
// must see (`queue_position`), and the window may be handed over (`carry`). The page's frames
// then reach the window through the view's drawing (`drawn`, overlay_frames.cpp), where the
// stamp of each frame tells whether a waiting move may go.
#pragma once

#include "platform/linux/cursor_glide.hpp"
#include "platform/linux/handover.hpp"
#include "platform/linux/overlay_place.hpp"
#include "platform/linux/screen_shows.hpp"
#include "platform/linux/window_fade.hpp"
#include "platform/platform.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform::linux_impl {

struct Win;

// What an overlay needs of the windows around it.
class OverlayHost {
 public:
  virtual void overlays_shown_changed() = 0;  // the decorated cursor came on screen or went
  virtual bool overlay_cursor_shown() const = 0;  // some overlay's cursor counts as on screen
  virtual void sync_spotlight() = 0;
  // Whether the spotlight's hole follows this window's cursor (also while it fades out), and
  // moving it there.
  virtual bool spot_follows(const Win* win) const = 0;
  virtual void move_spotlight(double x, double y) = 0;
  // Events queued for the page (a batch sent and not yet taken does not count).
  virtual bool page_busy(const std::string& label) = 0;
  virtual ThreadHandover& handover() = 0;

 protected:
  ~OverlayHost() = default;
};

class OverlayWindow {
 public:
  // The window's monitor in logical pixels; the window starts as a fresh page's square.
  OverlayWindow(OverlayHost& host, Win& win, ViewRect monitor);
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  // A fresh page's window starts as the page's square at the monitor's corner.
  static ViewRect first_place(int monitor_w, int monitor_h);

  // The window's own signals (once, after its first view was made).
  void connect_window();
  // A view was made for the window (again): it is transparent, its frames are read.
  void view_made();
  // The window is going away: timers, the held picture, the carry and the band's link go.
  void forget();

  // The page's reports (kinds "view", "cursor", "spotlight", "motion") and its load.
  void page_report(const std::string& kind, const nlohmann::json& m, PageSink::Reply& reply);
  void page_loaded();
  // The page's process ended.
  void page_gone();
  // The page has the window fade in or out ({on, ms}) while its cursor stays drawn in full; the
  // answer (true) comes once the window has faded, false when another fade came first.
  void page_fade(const nlohmann::json& m, std::unique_ptr<PageSink::Reply> reply);

  // The monitor moved (its corner, logical pixels) or changed size; false when the size is the
  // same.
  void set_origin(int x, int y);
  bool set_size(int w, int h);

  // Positions, as the main thread drains the page events.
  bool smooths() const { return glide_.enabled(); }
  bool moves_with_pointer() const { return place_.following() || place_.waiting(); }
  void listen_positions(std::vector<std::uint64_t> ids);
  void glide_to(double x, double y, double now);
  void glide_leave() { glide_.leave(); }
  void show_glide();
  // A new position of the decorated cursor: a window that follows it moves with it.
  void pointer_at(double x, double y);
  bool queue_position(std::deque<PendingEvent>& queue, double now);  // with the events' lock
  void arm_glide(bool timed);
  void carry();
  void take_back();

  // The band window stacked right below this overlay, and its page's deferred load.
  void link_band(Win* band);
  Win* band() const { return band_; }
  Win* band_of() const { return band_of_; }
  bool defer_load(bool defer) { return deferred_ = defer; }
  void stack_band();

  const ViewRect& monitor() const { return monitor_; }
  bool spot() const { return spot_; }
  double at_x() const { return at_x_; }
  double at_y() const { return at_y_; }
  bool cursor_on_screen() const { return cursor_on_screen_; }

 private:
  void apply(OverlayPlace::Step step);
  void move_overlay(ViewRect at);
  void hold_server();
  static void release_server();
  static void on_after_paint(GdkFrameClock*, gpointer);
  OverlayPlace::Step fresh_page();
  void post_position(double now);
  void glide_tick();
  bool gtk_hears_moves(bool on, std::optional<std::pair<int, int>> moved = std::nullopt);
  void quiet_view_configures(bool quiet = true);
  void load_band();
  // overlay_frames.cpp: the frames the view draws, and the picture held across a resize.
  void drawn(GtkWidget* view, cairo_t* cr);
  void hold_picture(int w, int h);
  void keep_picture(cairo_t* cr);  // the frame being drawn (at the size before the resize) is held
  void release_held();
  bool near_screen_edge() const;
  bool copy_frame(cairo_t* cr);

  static void on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer data);
  static gboolean on_map_changed(GtkWidget*, GdkEvent* event, gpointer data);
  static gboolean on_configured(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_quiet_idle(gpointer data);
  static gboolean on_wait_timeout(gpointer data);
  static gboolean on_glide_tick(gpointer data);
  static gboolean on_cursor_painted(gpointer data);
  static gboolean on_held_timeout(gpointer data);
  static gboolean on_band_timeout(gpointer data);
  static gboolean on_release_server(gpointer);
  void fade_now(double to);
  void faded(bool out);
  void sync_cursor_on_screen();
  Shown screen_shows_cursor();
  bool fade_step();
  void fade_on(bool on);
  void answer_fade(bool done);
  static gboolean on_fade_step(gpointer);

  // The X server is held for a move that comes with a frame (one for all overlays: main thread).
  static inline bool server_held_ = false;
  GdkFrameClock* painted_clock_ = nullptr;  // whose end of paint releases the server

  OverlayHost& host_;
  Win& win_;
  ViewRect monitor_;  // logical pixels
  OverlayPlace place_;
  guint wait_timer_ = 0;  // ends a move's wait for its frame
  // The decorated cursor, smoothed here once the page has said how; the timer steps it while it
  // has not caught up with the pointer.
  CursorGlide glide_;
  guint glide_timer_ = 0;
  bool carried_ = false;  // handed to the thread that delivers positions
  std::vector<std::uint64_t> cursor_ids_;  // the page's listeners for positions
  bool cursor_listened_ = false;
  // The decorated cursor counts as on screen once the screen, read back, shows the frame drawing
  // it: the compositing manager paints it some time after it went to the window. The timer reads
  // until then; `cursor_since_` (ms) is when the frame went, `cursor_looks_` the reads so far.
  bool cursor_on_screen_ = false;
  guint cursor_timer_ = 0;
  double cursor_since_ = 0;
  int cursor_looks_ = 0;
  // What the window held at the last read, and where on the screen (x, y, w, h).
  std::vector<std::uint32_t> looked_;
  std::array<int, 4> looked_box_{};
  // The picture shown before a resize, kept on screen until the page has drawn at the new size.
  cairo_surface_t* held_ = nullptr;
  FrameSize asked_;  // the window's size as last asked
  guint held_timer_ = 0;
  cairo_t* drawing_ = nullptr;  // while a frame is being drawn: the window's buffer with it
  // A copy of the last frame drawn, kept while it may have to be held and the window cannot be
  // read back (the X server reads no window that reaches past the screen's edges).
  cairo_surface_t* last_ = nullptr;
  bool last_fresh_ = false;
  cairo_surface_t* spare_ = nullptr;  // the frame being drawn, copied
  bool stood_in_ = false;             // the last frame stood in for a blank one
  // The listeners to the window's configures other than `configured_`, blocked while `quiet_`.
  gulong configured_ = 0;
  std::vector<gulong> quieted_;
  bool quiet_ = false;
  guint quiet_idle_ = 0;
  // The newest position of the decorated cursor (monitor-relative), and whether the page wants
  // the spotlight around it.
  double at_x_ = 0, at_y_ = 0;
  bool spot_ = false;
  // An overlay's selection band is drawn in a window of its own, stacked right below it: `band_`
  // on the overlay, `band_of_` on that window.
  Win* band_ = nullptr;
  Win* band_of_ = nullptr;
  // The band's page loads once its overlay's cursor is on screen (or a while after its overlay's
  // page loaded): loaded together, the two pages held the first cursor back by about 0.13 s.
  bool deferred_ = false;
  guint band_timer_ = 0;
  // The window's own opacity, stepped by the timer while it fades, and the page's request that
  // waits for the fade's end.
  WindowFade fade_;
  double opacity_ = 1;
  // Faded out: the cursor the window holds is not on screen, drawn or not.
  bool faded_out_ = false;
  std::unique_ptr<PageSink::Reply> fade_reply_;
  // The windows fading, stepped by one timer: the two fades of a crossing wake the main thread
  // together (main thread only).
  static inline std::vector<OverlayWindow*> fading_;
  static inline guint fade_timer_ = 0;
};

}  // namespace tw::platform::linux_impl
