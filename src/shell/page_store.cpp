#include "shell/page_store.hpp"

#include <brotli/decode.h>

#include <cstring>

namespace tw::shell {

std::string_view mime_for_path(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::size_t embedded_file_count() {
  std::size_t n = 0;
  while (kEmbeddedFiles[n].path != nullptr) ++n;
  return n;
}

std::optional<ServedPage> serve_page(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  for (const EmbeddedFile* f = kEmbeddedFiles; f->path != nullptr; ++f) {
    if (key != f->path) continue;
    ServedPage page;
    page.body.resize(f->raw_size);
    std::size_t out = f->raw_size;
    auto rc = BrotliDecoderDecompress(f->size, f->data, &out,
                                      reinterpret_cast<std::uint8_t*>(page.body.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out != f->raw_size) return std::nullopt;
    page.mime = std::string(mime_for_path(key));
    return page;
  }
  return std::nullopt;
}

}  // namespace tw::shell
