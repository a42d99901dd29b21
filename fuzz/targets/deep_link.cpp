// Links of the program's scheme: the start-argument check, the URL parser, the UUID forms.
#include "lib/deep_links.hpp"
#include "platform/linux/text.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::platform::linux_impl::is_scheme_url(text, "tumblewisp");
  (void)tw::core::parse_uuid(text);
  if (auto url = tw::base::parse_url(text)) {
    if (auto pack = tw::core::skin_pack_from_link(*url); pack && !pack->starts_with("skin-")) __builtin_trap();
  }
  return 0;
}
