#include "platform/linux/spotlight.hpp"

#include <algorithm>
#include <cmath>

namespace tw::platform::linux_impl {

namespace {
constexpr double kFadeMs = 250;
// Each step of the fade has the compositing manager paint the whole monitor again: a few steps,
// so it has time to paint the cursor's moves between them.
constexpr guint kFadeStepMs = 84;
}  // namespace

Spotlight::~Spotlight() {
  if (fade_timer_) g_source_remove(fade_timer_);
  if (window_) gtk_widget_destroy(window_);
}

void Spotlight::make() {
  window_ = gtk_window_new(GTK_WINDOW_POPUP);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
  gtk_widget_set_app_paintable(window_, TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  gtk_widget_realize(window_);
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(window_, none);
  cairo_region_destroy(none);
}

void Spotlight::show(ViewRect monitor, GdkWindow* above, double x, double y) {
  if (!window_) make();
  if (monitor == monitor_ && gtk_widget_get_visible(window_)) {
    move(x, y);
  } else {
    monitor_ = monitor;
    x_ = x;
    y_ = y;
    gtk_widget_set_size_request(window_, monitor.w, monitor.h);
    gtk_window_resize(GTK_WINDOW(window_), monitor.w, monitor.h);
    gtk_window_move(GTK_WINDOW(window_), monitor.x, monitor.y);
    gtk_widget_queue_draw(window_);
  }
  if (!gtk_widget_get_visible(window_)) {
    opacity_ = 0;
    set_opacity(0);
    gtk_widget_show(window_);
  }
  if (above) gdk_window_restack(gtk_widget_get_window(window_), above, FALSE);
  if (!on_) {
    on_ = true;
    fade_step();
  }
}

void Spotlight::move(double x, double y) {
  if (!window_ || !gtk_widget_get_visible(window_)) return;
  if (std::abs(x - x_) < 0.25 && std::abs(y - y_) < 0.25) return;
  damage(x_, y_);
  x_ = x;
  y_ = y;
  damage(x_, y_);
}

void Spotlight::hide() {
  if (!on_) return;
  on_ = false;
  fade_step();
}

// The square around the hole that its gradient covers.
void Spotlight::damage(double x, double y) {
  const int r = static_cast<int>(std::ceil(kDark)) + 2;
  gtk_widget_queue_draw_area(window_, static_cast<int>(std::floor(x)) - r, static_cast<int>(std::floor(y)) - r, 2 * r + 1,
                             2 * r + 1);
}

// On the X window, for the compositing manager to apply. GTK applies a widget's opacity to a
// toplevel with an RGBA visual by painting the whole window again with that alpha: a repaint of
// the monitor for every step of the fade, which held the X server up for half a second on a busy
// machine while the cursor was to follow the pointer.
void Spotlight::set_opacity(double opacity) { gdk_window_set_opacity(gtk_widget_get_window(window_), opacity); }

// Starts or goes on with the fade towards on_: the window's opacity eases over kFadeMs, which the
// compositing manager applies without a repaint of the window.
void Spotlight::fade_step() {
  fade_from_ = g_get_monotonic_time();
  fade_start_ = opacity_;
  if (!fade_timer_) fade_timer_ = g_timeout_add(kFadeStepMs, on_fade, this);
}

gboolean Spotlight::on_fade(gpointer data) {
  auto* s = static_cast<Spotlight*>(data);
  const double goal = s->on_ ? 1.0 : 0.0;
  const double t = std::clamp((g_get_monotonic_time() - s->fade_from_) / 1000.0 / kFadeMs, 0.0, 1.0);
  const double eased = t * t * (3 - 2 * t);
  s->opacity_ = s->fade_start_ + (goal - s->fade_start_) * eased;
  s->set_opacity(s->opacity_);
  if (t < 1) return G_SOURCE_CONTINUE;
  s->fade_timer_ = 0;
  if (!s->on_) gtk_widget_hide(s->window_);
  return G_SOURCE_REMOVE;
}

// The shade, plain (cheap to fill) but for the square around the hole, where the gradient is.
gboolean Spotlight::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* s = static_cast<Spotlight*>(data);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, kShade);
  cairo_paint(cr);
  cairo_pattern_t* hole = cairo_pattern_create_radial(s->x_, s->y_, 0, s->x_, s->y_, kDark);
  cairo_pattern_add_color_stop_rgba(hole, 0, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(hole, kClear / kDark, 0, 0, 0, 0);
  cairo_pattern_add_color_stop_rgba(hole, 1, 0, 0, 0, kShade);
  cairo_pattern_set_extend(hole, CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, std::floor(s->x_ - kDark), std::floor(s->y_ - kDark), 2 * kDark + 2, 2 * kDark + 2);
  cairo_set_source(cr, hole);
  cairo_fill(cr);
  cairo_pattern_destroy(hole);
  return TRUE;
}

}  // namespace tw::platform::linux_impl
