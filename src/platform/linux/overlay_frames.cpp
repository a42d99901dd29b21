// The frames an overlay's view draws into its window (part of OverlayWindow, see
// overlay_window.hpp): each frame's stamp, read from the column the page numbers its frames in,
// tells a waiting move that its frame is there; and the picture shown before a resize stays
// until the page has drawn at the new size. Main thread, inside GTK's drawing of the window.
#include "platform/linux/overlay_window.hpp"

#include "platform/linux/windows.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tw::platform::linux_impl {

namespace {

std::uint32_t read_pixel(cairo_t* cr, int column) {
  double x = column + 0.5, y = 0.5;
  cairo_user_to_device(cr, &x, &y);
  cairo_surface_t* target = cairo_get_target(cr);
  // Device space is in logical pixels on a scaled display; the surface's pixels are physical.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_rectangle_int_t at{static_cast<int>(std::floor(x * sx)), static_cast<int>(std::floor(y * sy)), 1, 1};
  cairo_surface_t* image = cairo_surface_map_to_image(target, &at);
  std::uint32_t pixel = 0;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(image);
    pixel = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image));
  }
  cairo_surface_unmap_image(target, image);
  return pixel;
}

// The number is for us, never for the screen.
void clear_column(cairo_t* cr, int column) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, column, 0, 1, 1);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

// After the view painted its frame into the window's buffer and before the buffer reaches the
// screen: the frame that draws the page's new shift moves the window with it.
void OverlayWindow::on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer data) {
  static_cast<OverlayWindow*>(data)->drawn(view, cr);
}

void OverlayWindow::drawn(GtkWidget* view, cairo_t* cr) {
  const int column = gtk_widget_get_allocated_width(view) - 1;
  if (held_) {
    // A resized view draws nothing until the page has drawn at the new size (its number sits
    // in the new last column, and its size is not one from before: frame_ends_held): until then
    // the picture from before the resize stays.
    double hsx = 1, hsy = 1;  // the held picture has the window's scale; sizes are logical
    cairo_surface_get_device_scale(held_, &hsx, &hsy);
    const FrameSize held{static_cast<int>(cairo_image_surface_get_width(held_) / hsx),
                         static_cast<int>(cairo_image_surface_get_height(held_) / hsy)};
    const bool resized = frame_ends_held({column + 1, gtk_widget_get_allocated_height(view)}, asked_, held);
    const std::uint32_t pixel = cairo_in_clip(cr, column + 0.5, 0.5) ? read_pixel(cr, column) : 0;
    if ((pixel >> 24) != 0xff || !resized) {
      // A view that grew may still put up frames drawn at its old size (their number in the
      // old last column): they show where they are drawn for, unless a move waits for them,
      // and the newest stays as the picture to fall back on.
      const int old_column = held.w - 1;
      if (old_column < column && cairo_in_clip(cr, old_column + 0.5, 0.5)) {
        const std::uint32_t old = read_pixel(cr, old_column);
        if ((old >> 24) == 0xff && !place_.awaits(old & 0xffffff)) {
          clear_column(cr, old_column);
          keep_picture(cr);
          return;
        }
      }
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, held_, 0, 0);
      cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(held_), cairo_image_surface_get_height(held_));
      cairo_fill(cr);
      cairo_restore(cr);
      clear_column(cr, column);
      return;
    }
    release_held();
  }
  if (!cairo_in_clip(cr, column + 0.5, 0.5)) return;
  // Reading the number back costs a round trip to the X server: only while it decides something.
  const bool read = place_.wants_stamps();
  const std::uint32_t pixel = read ? read_pixel(cr, column) : 0;
  clear_column(cr, column);
  // A page that is never still draws every frame and may grow its window at any step; near the
  // screen's edges a window that reaches past them cannot be read back (nor can this thread tell
  // where a carried window stands).
  const bool keep = !glide_.still() || carried_ || near_screen_edge();
  const bool painted = keep && copy_frame(cr);
  if (painted) stood_in_ = false;
  // A frame that draws nothing while the page shows its cursor is one the engine put up before
  // the page's layers were painted (now and then as the look changes: no cursor on screen until
  // the next frame). The last frame stands in for it, once in a row.
  if (keep && !painted && last_ && last_fresh_ && place_.cursor_drawn() && !std::exchange(stood_in_, true)) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, last_, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return;
  }
  last_fresh_ = keep;
  if (keep) std::swap(last_, spare_);
  if (!read || (pixel >> 24) != 0xff) return;
  const std::uint32_t stamp = pixel & 0xffffff;
  if (carried_) {
    // Carried while a new offset's frame is awaited: the pointer thread moves the window by the
    // old rule, and the frames before that one show where it moves them. That frame is put in
    // from here, with the move to the new offset.
    if (!place_.awaits(stamp)) return;
    take_back();
  }
  drawing_ = cr;
  apply(place_.drawn(stamp));
  drawing_ = nullptr;
}

// Keeps what the window shows now (or, while a frame is being drawn, that frame) to show after
// the resize until the page has drawn at the new size. Every change keeps the window's corner
// where that picture was drawn for: a resize keeps the corner, a move comes with the frame drawn
// for the new place.
void OverlayWindow::hold_picture(int w, int h) {
  GdkWindow* gdkwin = gtk_widget_get_window(win_.window);
  cairo_surface_t* image = gdk_window_create_similar_image_surface(gdkwin, CAIRO_FORMAT_ARGB32, w, h, 0);
  cairo_t* c = cairo_create(image);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  if (drawing_) {
    cairo_set_source_surface(c, cairo_get_target(drawing_), 0, 0);
  } else if (held_) {
    cairo_set_source_surface(c, held_, 0, 0);  // the page has not drawn since the last resize
  } else if (last_ && last_fresh_) {
    cairo_set_source_surface(c, last_, 0, 0);  // what the window shows: its last frame
  } else {
    gdk_cairo_set_source_window(c, gdkwin, 0, 0);
  }
  cairo_paint(c);
  cairo_destroy(c);
  if (held_) cairo_surface_destroy(held_);
  held_ = image;
  if (held_timer_) g_source_remove(held_timer_);
  // A page that never draws again (stalled, process gone) leaves no picture for long.
  held_timer_ = g_timeout_add(2000, on_held_timeout, this);
}

// Whether the window is within a square's size of the screen's edges (or past them).
bool OverlayWindow::near_screen_edge() const {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int scale = std::max(1, host_.handover().scale.load());
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)) / scale, sh = DisplayHeight(dpy, DefaultScreen(dpy)) / scale;
  const ViewRect& at = place_.shown();
  const int x = monitor_.x + at.x, y = monitor_.y + at.y, near = 256;
  return x < near || y < near || x + at.w + 1 > sw - near || y + at.h > sh - near;
}

// Copies the frame being drawn to spare_ (the last frame once taken); whether it draws anything.
bool OverlayWindow::copy_frame(cairo_t* cr) {
  const int w = gtk_widget_get_allocated_width(win_.window), h = gtk_widget_get_allocated_height(win_.window);
  double sx = 1, sy = 1;
  if (spare_) cairo_surface_get_device_scale(spare_, &sx, &sy);
  if (spare_ && (static_cast<int>(cairo_image_surface_get_width(spare_) / sx) != w ||
                 static_cast<int>(cairo_image_surface_get_height(spare_) / sy) != h)) {
    cairo_surface_destroy(spare_);
    spare_ = nullptr;
  }
  if (!spare_) spare_ = gdk_window_create_similar_image_surface(gtk_widget_get_window(win_.window), CAIRO_FORMAT_ARGB32, w, h, 0);
  cairo_t* c = cairo_create(spare_);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(c, cairo_get_target(cr), 0, 0);
  cairo_paint(c);
  cairo_destroy(c);
  cairo_surface_flush(spare_);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(spare_));
  const int stride = cairo_image_surface_get_stride(spare_) / 4, width = cairo_image_surface_get_width(spare_);
  for (int y = 0; y < cairo_image_surface_get_height(spare_); ++y) {
    const std::uint32_t* row = px + static_cast<std::ptrdiff_t>(y) * stride;
    if (std::any_of(row, row + width, [](std::uint32_t p) { return p >> 24 != 0; })) return true;
  }
  return false;
}

void OverlayWindow::keep_picture(cairo_t* cr) {
  cairo_t* c = cairo_create(held_);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(c, cairo_get_target(cr), 0, 0);
  cairo_paint(c);
  cairo_destroy(c);
}

void OverlayWindow::release_held() {
  if (held_timer_) g_source_remove(held_timer_);
  held_timer_ = 0;
  if (!held_) return;
  cairo_surface_destroy(held_);
  held_ = nullptr;
  gtk_widget_queue_draw(win_.window);
}

gboolean OverlayWindow::on_held_timeout(gpointer data) {
  auto* self = static_cast<OverlayWindow*>(data);
  self->held_timer_ = 0;
  self->release_held();
  return G_SOURCE_REMOVE;
}

}  // namespace tw::platform::linux_impl
