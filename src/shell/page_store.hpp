// The page files compiled into the executable, Brotli-compressed, served by path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
};

// Terminated by an entry whose path is null; generated at build time.
extern const EmbeddedFile kEmbeddedFiles[];

struct ServedPage {
  std::string body;
  std::string mime;
};

// Looks a request path up ("board.html?skin=x", "/index.html#a"): the query and fragment play
// no part; a leading slash is optional. Unknown paths give nothing.
std::optional<ServedPage> serve_page(std::string_view request_path);

std::string_view mime_for_path(std::string_view path);

// Every embedded path, in table order.
std::size_t embedded_file_count();

}  // namespace tw::shell
