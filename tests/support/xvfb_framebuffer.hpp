// Xvfb's framebuffer file (`-fbdir`): the screen as an xwd image, with the X server's own
// cursor drawn in, which reads of the screen leave out.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace twtest {

class XvfbFramebuffer {
 public:
  explicit XvfbFramebuffer(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    unsigned char h[100];
    if (fd_ < 0 || pread(fd_, h, sizeof h, 0) != sizeof h) return;
    auto field = [&](int i) {
      return std::uint32_t{h[4 * i]} << 24 | std::uint32_t{h[4 * i + 1]} << 16 | std::uint32_t{h[4 * i + 2]} << 8 |
             h[4 * i + 3];
    };
    // Fields of the xwd header: size (0), bits per pixel (11), bytes per line (12), colours (19)
    // of 12 bytes each before the pixels.
    if (field(11) != 32) return;
    line_ = field(12);
    data_ = field(0) + field(19) * 12;
  }
  ~XvfbFramebuffer() {
    if (fd_ >= 0) ::close(fd_);
  }
  XvfbFramebuffer(const XvfbFramebuffer&) = delete;
  XvfbFramebuffer& operator=(const XvfbFramebuffer&) = delete;

  bool ok() const { return data_ > 0; }

  // `n` pixels of row `y` from column `x`, 0xXXRRGGBB each; false when the file has not got them.
  bool row(int x, int y, std::uint32_t* out, std::size_t n) const {
    const auto at = static_cast<off_t>(data_ + static_cast<std::uint64_t>(y) * line_ + 4u * static_cast<unsigned>(x));
    return pread(fd_, out, n * 4, at) == static_cast<ssize_t>(n * 4);
  }

 private:
  int fd_;
  std::uint64_t line_ = 0, data_ = 0;
};

}  // namespace twtest
