#include "platform/linux/screen_shows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

// Art of two colours (a dark body, a light rim, a half-transparent shadow) over a grey screen.
constexpr std::uint32_t kBody = 0xff1e140a, kRim = 0xffffa030, kShadow = 0x80000000, kClear = 0;
constexpr std::uint32_t kGrey = 0x808080;

std::vector<std::uint32_t> art() {
  std::vector<std::uint32_t> px;
  for (int i = 0; i < 6; ++i) px.insert(px.end(), {kBody, kRim, kShadow, kClear});
  return px;
}

// What the compositing manager paints: each pixel over the grey screen.
std::vector<std::uint32_t> painted(const std::vector<std::uint32_t>& window, std::uint32_t below = kGrey) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t p : window) {
    const unsigned a = p >> 24;
    std::uint32_t c = 0;
    for (int shift : {0, 8, 16}) {
      const unsigned v = ((p >> shift) & 0xff) + ((below >> shift) & 0xff) * (255 - a) / 255;
      c |= v << shift;
    }
    out.push_back(c);
  }
  return out;
}

TEST(ScreenShows, TellsTheArtPaintedFromTheScreenBeforeIt) {
  const auto window = art();
  auto old_frame = window;  // the same art one place further on, as a frame painted before
  old_frame.insert(old_frame.begin(), kClear);
  old_frame.pop_back();
  auto off_by_one = painted(window);
  off_by_one[1] += 0x030303;  // beyond a manager's rounding
  auto rounded = painted(window);
  rounded[0] += 0x010101;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> screen;
    Shown shown;
  };
  auto flat = [&](std::uint32_t c) { return std::vector<std::uint32_t>(window.size(), c & 0xffffff); };
  const Case cases[] = {
      {"painted over grey", painted(window), Shown::yes},
      {"painted over white", painted(window, 0xffffff), Shown::yes},
      {"painted over black", painted(window, 0), Shown::yes},
      {"within the rounding", rounded, Shown::yes},
      {"the screen before: grey", flat(kGrey), Shown::not_yet},
      {"the screen before: the body's colour", flat(kBody), Shown::not_yet},
      {"the screen before: the rim's colour", flat(kRim), Shown::not_yet},
      {"another frame's place", painted(old_frame), Shown::not_yet},
      {"one pixel off", off_by_one, Shown::not_yet},
  };
  for (const Case& c : cases) EXPECT_EQ(screen_shows(window, c.screen), c.shown) << c.what;
}

// Art that changes with every frame (a companion circling the cursor) is a frame behind on
// screen: only what stayed the same since the window was last read is compared. Steady art still
// tells a screen not yet painted.
TEST(ScreenShows, LeavesOutWhatChangedSinceTheWindowWasLastRead) {
  auto before = art(), window = art();
  for (std::size_t i = 0; i < 8; ++i) window[i * 3] = kRim;  // the moving part, now rim-coloured
  const auto last_frame = painted(before);
  EXPECT_EQ(screen_shows(window, last_frame), Shown::not_yet);
  EXPECT_EQ(screen_shows(window, last_frame, before), Shown::yes);
  EXPECT_EQ(screen_shows(window, std::vector<std::uint32_t>(window.size(), kGrey), before), Shown::not_yet);
  // All of it moving: nothing steady to tell by.
  EXPECT_EQ(screen_shows(window, painted(window), std::vector<std::uint32_t>(window.size(), kClear)), Shown::unknown);
}

// Only pixels of half opacity or more bound what shows; a window with fewer than a few of them
// (nothing drawn where it was read, faint art) cannot tell.
TEST(ScreenShows, CannotTellFromNearlyTransparentPixels) {
  const std::vector<std::uint32_t> faint(64, 0x40101010), few{kBody, kRim, kBody, kRim, kBody, kRim, kBody};
  EXPECT_EQ(screen_shows(faint, std::vector<std::uint32_t>(64, kGrey)), Shown::unknown);
  EXPECT_EQ(screen_shows(few, painted(few)), Shown::unknown);
  EXPECT_EQ(screen_shows({}, {}), Shown::unknown);
}

}  // namespace
}  // namespace tw::platform::linux_impl
