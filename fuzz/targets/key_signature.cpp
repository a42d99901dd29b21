// The configured public key text and the manifest's signature text.
#include "platform/linux/text.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::platform::linux_impl;
  FuzzedDataProvider in(data, size);
  std::string key_text = in.ConsumeRandomLengthString(256);
  std::string signature = in.ConsumeRemainingBytesAsString();
  if (auto parsed = parse_public_key(key_text)) (void)is_repository_test_key(*parsed);
  PublicKey key;  // all zero: a signature naming that key id reaches the check itself
  (void)verify_signature(key, signature, "package");
  return 0;
}
