#include "lib/deep_links.hpp"

#include "base/uuid.hpp"
#include "lib/apply.hpp"
#include "lib/settings.hpp"
#include "lib/window.hpp"
#include "shell/app.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace tw::core {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string percent_encode(std::string_view s, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool keep_c0(unsigned char c) { return c > 0x1F && c < 0x7F; }
bool keep_path(unsigned char c) {
  return keep_c0(c) && c != ' ' && c != '"' && c != '#' && c != '<' && c != '>' && c != '?' && c != '`' && c != '{' &&
         c != '}';
}
bool keep_query(unsigned char c) { return keep_c0(c) && c != ' ' && c != '"' && c != '#' && c != '<' && c != '>'; }
bool keep_fragment(unsigned char c) { return keep_c0(c) && c != ' ' && c != '"' && c != '<' && c != '>' && c != '`'; }

bool forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_dot(std::string_view seg) {
  return seg == "." || seg == "%2e" || seg == "%2E";
}

bool is_double_dot(std::string_view seg) {
  std::string s(seg);
  std::ranges::transform(s, s.begin(), lower);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// A path of a URL with an authority: "/"-separated segments with "." and ".." resolved.
std::string normalise_path(std::string_view raw) {
  if (raw.empty()) return {};
  std::vector<std::string> segments;
  std::size_t start = raw.front() == '/' ? 1 : 0;
  while (true) {
    std::size_t slash = raw.find('/', start);
    std::string_view seg = raw.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool last = slash == std::string_view::npos;
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(seg, keep_path));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  return out;
}

bool parse_host(std::string_view raw, std::string& host) {
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']') || raw.size() < 3) return false;
    for (char c : raw.substr(1, raw.size() - 2))
      if (!is_hex(c) && c != ':' && c != '.') return false;
    host = std::string(raw);
    return true;
  }
  for (char c : raw)
    if (forbidden_host_char(c)) return false;
  host = percent_encode(raw, keep_c0);
  return true;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and blanks go; tabs and line breaks anywhere are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = s.substr(0, colon);
  std::ranges::transform(url.scheme, url.scheme.begin(), lower);
  std::string_view rest = std::string_view(s).substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), keep_fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), keep_query);
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host_text = authority;
    std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
      std::string_view port = authority.substr(port_colon + 1);
      host_text = authority.substr(0, port_colon);
      if (!std::ranges::all_of(port, is_digit)) return std::nullopt;
      if (!port.empty()) {
        auto first = std::find_if(port.begin(), port.end(), [](char c) { return c != '0'; });
        if (port.end() - first > 5 || (first != port.end() && std::stoul(std::string(first, port.end())) > 65535))
          return std::nullopt;
      }
      if (host_text.empty()) return std::nullopt;  // a port without a host
    }
    std::string host;
    if (!parse_host(host_text, host)) return std::nullopt;
    url.host = std::move(host);
    url.path = normalise_path(path);
  } else {
    // An opaque path (or, after a single "/", a plain path without an authority).
    url.path = rest.starts_with('/') ? normalise_path(rest) : percent_encode(rest, keep_c0);
  }
  return url;
}

std::optional<std::string> parse_uuid(std::string_view text) {
  auto uuid = base::parse_uuid(text);
  if (!uuid) return std::nullopt;
  return base::format_uuid(*uuid);
}

std::optional<std::string> skin_pack_from_link(const Url& url) {
  if (url.scheme != "tumblewisp" || url.host != "skin") return std::nullopt;
  std::string_view rest = url.path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  auto uuid = parse_uuid(rest);
  if (!uuid) return std::nullopt;
  return "skin-" + *uuid;
}

void open_deep_link(shell::App& app, const Url& url) {
  auto pack = skin_pack_from_link(url);
  if (!pack) return;
  show_settings_window(app);
  if (is_offered_pack(app, *pack)) set_pack(app, *pack);
}

void on_deep_link_urls(shell::App& app, const std::string& payload) {
  auto value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return;
  std::vector<Url> urls;
  for (const auto& element : value) {
    if (!element.is_string()) return;
    auto url = parse_url(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) open_deep_link(app, url);
}

void handle_start_links(shell::App& app) {
  auto* links = app.platform().deep_links;
  if (!links) return;
  for (const auto& text : links->start_urls()) {
    if (auto url = parse_url(text)) open_deep_link(app, *url);
  }
  links->set_handler([&app](const std::string& payload) {
    if (!app.halted()) on_deep_link_urls(app, payload);
  });
}

}  // namespace tw::core
