// Pixels of an X image as 0xRRGGBB words, row after row.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace twtest {

inline std::vector<std::uint32_t> rgb_pixels(XImage* img, int w, int h) {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      px[static_cast<std::size_t>(r * w + c)] =
          img->bits_per_pixel == 32 ? reinterpret_cast<std::uint32_t*>(img->data + r * img->bytes_per_line)[c] & 0xffffff
                                    : static_cast<std::uint32_t>(XGetPixel(img, c, r) & 0xffffff);
    }
  }
  return px;
}

}  // namespace twtest
