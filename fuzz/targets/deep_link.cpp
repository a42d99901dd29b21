// Links of the program's scheme: the start-argument check, the URL parser, the UUID forms. A link
// written plainly must select the skin a simple reading of it names.
#include "lib/deep_links.hpp"
#include "platform/linux/text.hpp"

#include <cstddef>
#include <cstdint>

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_hex(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The UUID forms a link may carry, read afresh: 32 hex digits, or 8-4-4-4-12 alone, after
// "urn:uuid:" or in braces; the id in lower-case hyphenated form.
std::optional<std::string> reference_uuid(std::string_view s) {
  bool framed = false;
  if (s.starts_with("urn:uuid:")) {
    s.remove_prefix(9);
    framed = true;
  } else if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, s.size() - 2);
    framed = true;
  }
  std::string hex;
  if (!framed && s.size() == 32) {
    for (char c : s) {
      if (!is_hex(c)) return std::nullopt;
      hex += lower(c);
    }
  } else {
    if (s.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < 36; ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? s[i] != '-' : !is_hex(s[i])) return std::nullopt;
      if (!dash) hex += lower(s[i]);
    }
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// What a plainly written link selects: nothing, or "skin-<uuid>"; no answer (outer nullopt) for
// a link outside the plain form, whose reading takes the whole URL rules.
std::optional<std::optional<std::string>> reference_pack(std::string_view in) {
  // The URL rules drop outer blanks and controls, and tabs and line breaks anywhere.
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  std::string s;
  for (char c : in) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
    s += c;
  }
  constexpr std::string_view scheme = "tumblewisp://";
  if (s.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(s[i]) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = std::string_view(s).substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view host = rest.substr(0, rest.find('/'));
  std::string_view path = rest.substr(host.size());
  for (char c : host) {
    if (!is_alnum(c)) return std::nullopt;
  }
  if (host != "skin") return std::optional<std::string>();
  while (path.starts_with('/')) path.remove_prefix(1);
  for (char c : path) {
    if (!is_alnum(c) && c != '-' && c != ':') return std::nullopt;
  }
  auto uuid = reference_uuid(path);
  if (!uuid) return std::optional<std::string>();
  return std::optional<std::string>("skin-" + *uuid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::platform::linux_impl::is_scheme_url(text, "tumblewisp");
  auto uuid = tw::core::parse_uuid(text);
  if (uuid != reference_uuid(text)) __builtin_trap();
  std::optional<std::string> pack;
  if (auto url = tw::base::parse_url(text)) pack = tw::core::skin_pack_from_link(*url);
  if (pack && (!pack->starts_with("skin-") || reference_uuid(pack->substr(5)) != pack->substr(5))) __builtin_trap();
  if (auto expected = reference_pack(text); expected && *expected != pack) __builtin_trap();
  return 0;
}
