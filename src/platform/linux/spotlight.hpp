// The spotlight: the monitor darkened but for a soft hole around the decorated cursor, drawn in a
// click-through window of its own just below the overlay. Drawn by the overlay's page, every move
// of the hole would cost a frame of the whole monitor (the page's compositing and an upload to
// the X server, well over a frame's time without a GPU); here a move repaints the squares the
// hole leaves and enters.
//
// Owner: LinuxWindows, which makes it when first shown and places it around the overlay whose page
// asks for it. Thread: the main thread; its X id reaches other threads through StackIds.
#pragma once

#include <gtk/gtk.h>

#include "platform/linux/overlay_place.hpp"

namespace tw::platform::linux_impl {

class Spotlight {
 public:
  Spotlight() = default;
  Spotlight(const Spotlight&) = delete;
  Spotlight& operator=(const Spotlight&) = delete;
  ~Spotlight();

  // Shown over this monitor (logical pixels) just below `above`, the hole at (x, y) relative to
  // the monitor; fades in when it was not shown.
  void show(ViewRect monitor, GdkWindow* above, double x, double y);
  // The hole moves to (x, y).
  void move(double x, double y);
  // Fades out.
  void hide();
  bool shown() const { return on_; }
  // On screen: shown, or still fading out.
  bool visible() const { return window_ && gtk_widget_get_visible(window_); }
  // The window, made at the first show.
  GtkWidget* window() const { return window_; }

  // The hole's size: clear to kClear px from its centre, full dark from kDark px on.
  static constexpr double kClear = 78, kDark = 130, kShade = 0.55;

 private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data);
  static gboolean on_fade(gpointer data);
  void make();
  void damage(double x, double y);
  void fade_step();
  void set_opacity(double opacity);

  GtkWidget* window_ = nullptr;
  ViewRect monitor_;
  bool on_ = false;
  double x_ = 0, y_ = 0;
  double opacity_ = 0;  // of the whole window, for the fade
  guint fade_timer_ = 0;
  gint64 fade_from_ = 0;
  double fade_start_ = 0;
};

}  // namespace tw::platform::linux_impl
