// Absolute URLs read by the WHATWG URL rules, as far as a link handler needs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::base {

struct Url {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // none for a URL without an authority
  std::string path;
  std::optional<std::string> query, fragment;
};

// Absolute URLs only (there is no base to resolve against); nothing when the URL parser would
// fail. The special schemes (http, https, ws, wss, ftp, file) get their host checks: a host is
// required (file excepted), domains go through IDNA and must keep clear of the forbidden domain
// code points, IPv4 and IPv6 addresses must be well formed, and file URLs carry no port or
// credentials. Other schemes keep their host as written (percent-encoded), case included.
std::optional<Url> parse_url(std::string_view input);

}  // namespace tw::base
