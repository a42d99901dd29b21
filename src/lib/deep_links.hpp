// Links of the program's own scheme that select an installed skin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace tw::shell {
class App;
}

namespace tw::core {

using base::parse_url;
using base::Url;

// The hyphenated, simple, braced and urn:uuid: forms; the result is hyphenated lower case.
std::optional<std::string> parse_uuid(std::string_view text);
// "skin-<uuid>" for tumblewisp://skin/<uuid>, nothing for any other link.
std::optional<std::string> skin_pack_from_link(const Url& url);

void open_deep_link(shell::App& app, const Url& url);
// Payload: the JSON text of an array of URL strings; anything else is ignored whole.
void on_deep_link_urls(shell::App& app, const std::string& payload);
// The links given at start, then the listener for later ones.
void handle_start_links(shell::App& app);

}  // namespace tw::core
