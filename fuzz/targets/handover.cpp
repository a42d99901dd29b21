// What a second start sends the running instance over its socket.
#include "platform/linux/text.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tw::platform::linux_impl::decode_handover(text);
  if (message) {
    auto again = tw::platform::linux_impl::decode_handover(
        tw::platform::linux_impl::encode_handover(message->first, message->second));
    if (!again && tw::platform::linux_impl::encode_handover(message->first, message->second).size() <=
                      tw::platform::linux_impl::kMaxHandoverBytes) {
      __builtin_trap();
    }
  }
  return 0;
}
