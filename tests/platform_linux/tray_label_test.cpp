#include "lib/tray.hpp"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>

namespace {

// Draws one menu label in black ink with the desktop's fonts, as the tray menu does, and counts
// the pixels of another colour: only a colour emoji font paints those. Without one the emoji
// comes out as a black outline or a box.
int coloured_pixels(const std::string& label) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 64);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 24");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, label.c_str(), -1);
  cairo_set_source_rgb(cr, 0, 0, 0);
  pango_cairo_show_layout(cr, layout);
  cairo_surface_flush(surface);

  int coloured = 0;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 320; ++x) {
      const unsigned char* px = data + y * stride + x * 4;  // premultiplied B, G, R, A
      if (px[3] > 128 && px[0] + px[1] + px[2] > 90) ++coloured;
    }
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return coloured;
}

TEST(TrayLabels, EveryBuiltinPackEmojiIsDrawnInColour) {
  for (const auto& pack : tw::core::kBuiltinPacks) {
    const std::string label = std::string(pack.emoji) + "  " + std::string(pack.name);
    EXPECT_GT(coloured_pixels(label), 20) << pack.id << ": " << label;
  }
  EXPECT_EQ(coloured_pixels("默认 Tumblewisp"), 0) << "plain text stays in its ink";
}

}  // namespace
