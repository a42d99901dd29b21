/*
 * Serves the Brotli-compressed page files from the generated kEmbeddedFiles table. serve_page
 * turns the request path into a table key, and embedded_text finds and decompresses the matching
 * entry. For HTML pages, inline_page_parts then pulls each referenced style sheet and script into
 * the page through the same lookup, so one response carries the page and its parts.
 */
#include "shell/page_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tw::shell {

std::string_view mime_for_path(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  // Suffix tests are case-sensitive: "INDEX.HTML" falls through to application/octet-stream.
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

namespace {

std::optional<std::string> embedded_text(std::string_view key) {
  for (const EmbeddedFile* f = kEmbeddedFiles; f->path != nullptr; ++f) {
    if (key != f->path) continue;
    // The buffer is sized from raw_size and a result of any other length is rejected, so an entry
    // whose recorded size is wrong yields nothing instead of a truncated or padded body.
    std::string body(f->raw_size, '\0');
    std::size_t out = f->raw_size;
    auto rc = BrotliDecoderDecompress(f->size, f->data, &out, reinterpret_cast<std::uint8_t*>(body.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out != f->raw_size) return std::nullopt;
    return body;
  }
  return std::nullopt;
}

bool contains_nocase(std::string_view text, std::string_view lower_needle) {
  // Only the text's characters are lowered, so the needle must already be lowercase: "</SCRIPT" in
  // the text matches the needle "</script".
  auto it = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != text.end();
}

}  // namespace

std::string inline_page_parts(std::string_view html,
                              const std::function<std::optional<std::string>(std::string_view)>& file) {
  // `ends`: text that ends the element; `also`: text that can change where the parser takes it to
  // end (inside a script, "<!--").
  struct Form {
    std::string_view before, after, ext, open, close, ends, also;
  };
  static constexpr Form kForms[] = {
      {R"(<link rel="stylesheet" href=")", R"(">)", ".css", "<style>\n", "\n</style>", "</style", ""},
      {R"(<script src=")", R"("></script>)", ".js", "<script>\n", "\n</script>", "</script", "<!--"},
  };
  std::string out;
  std::size_t at = 0;
  // Each pass copies the text up to the earlier of the two opening forms; when neither occurs, the
  // loop stops and the rest is appended after it.
  while (at < html.size()) {
    std::size_t next = std::string_view::npos;
    const Form* form = nullptr;
    for (const Form& f : kForms) {
      const std::size_t found = html.find(f.before, at);
      if (found < next) {
        next = found;
        form = &f;
      }
    }
    if (!form) break;
    out.append(html.substr(at, next - at));
    const std::size_t name_at = next + form->before.size();
    const std::size_t name_end = html.find('"', name_at);
    const std::string_view name = html.substr(name_at, name_end == std::string_view::npos ? 0 : name_end - name_at);
    std::optional<std::string> text;
    if (name_end != std::string_view::npos && html.substr(name_end).starts_with(form->after) &&
        name.ends_with(form->ext) && name.find_first_of("/\\:?#%") == std::string_view::npos) {
      text = file(name);
    }
    const bool ends_early = text && (contains_nocase(*text, form->ends) ||
                                     (!form->also.empty() && text->find(form->also) != std::string::npos));
    // Not inlined: the opening form is copied as is and scanning resumes at the name, so the name
    // and the rest of the tag are copied as ordinary text on the next pass.
    if (!text || ends_early) {
      out.append(form->before);
      at = name_at;
      continue;
    }
    out.append(form->open).append(*text).append(form->close);
    at = name_end + form->after.size();
  }
  if (at < html.size()) out.append(html.substr(at));
  return out;
}

std::optional<ServedPage> serve_page(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // "board.html?skin=x" and "/board.html" both become the key "/board.html".
  std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  auto body = embedded_text(key);
  if (!body) return std::nullopt;
  ServedPage page;
  page.mime = std::string(mime_for_path(key));
  // Each part a page asks for is one more request to the native side before the page runs.
  if (key.ends_with(".html")) {
    // Part names are plain file names relative to the page, so a slash is prefixed to reach the
    // table key.
    page.body = inline_page_parts(*body, [](std::string_view name) { return embedded_text("/" + std::string(name)); });
  } else {
    page.body = std::move(*body);
  }
  return page;
}

}  // namespace tw::shell
