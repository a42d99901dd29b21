// The update server's manifest.
#include "platform/linux/text.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::platform::linux_impl::parse_manifest(text);
  return 0;
}
