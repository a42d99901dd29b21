// The page files compiled into the executable, Brotli-compressed, served by path.
#pragma once

#include <cstddef>
#include <functional>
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
// no part; a leading slash is optional. Unknown paths give nothing. A page comes with its own
// style sheets and scripts inside it (see inline_page_parts).
std::optional<ServedPage> serve_page(std::string_view request_path);

// The page with each `<link rel="stylesheet" href="NAME">` and `<script src="NAME"></script>`
// whose NAME is a plain file name `file` knows replaced by the file's text in a <style> or
// <script> element. Other forms, and text that would end the element early, stay as they are.
std::string inline_page_parts(std::string_view html,
                              const std::function<std::optional<std::string>(std::string_view)>& file);

std::string_view mime_for_path(std::string_view path);

// Every embedded path, in table order.
std::size_t embedded_file_count();

}  // namespace tw::shell
