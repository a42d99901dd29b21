/*
 * Turns links of the program's own scheme into a skin choice: the link becomes a pack id, which is
 * selected when it is offered, and otherwise failed skin downloads are retried. Links come both as
 * start arguments and, later, as JSON payloads from the platform's listener, and both paths end in
 * open_deep_link.
 */
#include "lib/deep_links.hpp"

#include "base/json_reader.hpp"
#include "base/uuid.hpp"
#include "lib/apply.hpp"
#include "lib/links.hpp"
#include "lib/settings.hpp"
#include "lib/window.hpp"
#include "shell/app.hpp"

#include <vector>

namespace tw::core {

std::optional<std::string> parse_uuid(std::string_view text) {
  auto uuid = base::parse_uuid(text);
  if (!uuid) return std::nullopt;
  return base::format_uuid(*uuid);
}

std::optional<std::string> skin_pack_from_link(const Url& url) {
  if (url.scheme != "tumblewisp" || url.host != "skin") return std::nullopt;
  // Any number of leading slashes is dropped before the rest is read as a UUID.
  std::string_view rest = url.path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  auto uuid = parse_uuid(rest);
  if (!uuid) return std::nullopt;
  return "skin-" + *uuid;
}

void open_deep_link(shell::App& app, const Url& url) {
  auto pack = skin_pack_from_link(url);
  if (!pack) return;
  // The settings window is shown whichever branch follows, so the user sees the outcome.
  show_settings_window(app);
  if (is_offered_pack(app, *pack)) set_pack(app, *pack);
  else links::retry_failed_skins(app);  // perhaps one whose download failed: try it at once
}

void on_deep_link_urls(shell::App& app, const std::string& payload) {
  base::JsonReader r(payload);
  // A malformed element, a non-string, an unparsable URL or bad text after the array drops the
  // whole payload; links open only after the full array has been read, so none opens from a
  // half-valid payload.
  if (!r.begin_array()) return;
  std::vector<Url> urls;
  while (true) {
    auto more = r.next_element();
    if (!more) return;
    if (!*more) break;
    auto text = r.read_string();
    if (!text) return;
    auto url = parse_url(*text);
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  if (!r.finish()) return;
  for (const auto& url : urls) open_deep_link(app, url);
}

void handle_start_links(shell::App& app) {
  auto* links = app.platform().deep_links;
  if (!links) return;
  for (const auto& text : links->start_urls()) {
    if (auto url = parse_url(text)) open_deep_link(app, *url);
  }
  // The handler stays installed for the run and checks halted, so a failing start, whose error box
  // runs a nested loop, opens no link behind it.
  links->set_handler([&app](const std::string& payload) {
    if (!app.halted()) on_deep_link_urls(app, payload);
  });
}

}  // namespace tw::core
