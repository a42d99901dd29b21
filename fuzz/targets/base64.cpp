// The strict base64 decoder and the update texts' lenient one.
#include "base/base64.hpp"
#include "platform/linux/text.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decodes_to = [](const std::string& text, const std::vector<std::uint8_t>& bytes) {
    auto decoded = tw::base::base64_decode(text);
    return decoded && *decoded == bytes;
  };
  auto bytes = tw::base::base64_decode(text);
  if (bytes && !decodes_to(tw::base::base64_encode(*bytes), *bytes)) __builtin_trap();
  (void)tw::platform::linux_impl::base64_decode(text);
  // Any bytes encode to text that decodes back to them.
  std::vector<std::uint8_t> raw(data, data + size);
  if (!decodes_to(tw::base::base64_encode(raw), raw)) __builtin_trap();
  return 0;
}
