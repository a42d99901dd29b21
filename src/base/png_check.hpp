// Checks on untrusted PNG data: a chunk walk up to the first image data (signature, header,
// animation control) that runs before any pixel memory is allocated, then a full decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tw::base {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool animated = false;  // an animation control chunk came before the first image data
};

// Reads the signature, the header and every chunk up to the first image data chunk.
std::expected<PngHeader, std::string> png_read_header(std::span<const std::uint8_t> data);

// Decodes every pixel of the (single) image into a buffer of one frame; the text of the
// decoder's complaint otherwise. Frame buffers above 64 MiB give "limits are exceeded".
std::expected<void, std::string> png_decode_all(std::span<const std::uint8_t> data);

}  // namespace tw::base
