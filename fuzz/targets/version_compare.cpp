// Version texts from the manifest against the program's own.
#include "platform/linux/text.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first text takes at most 64 bytes and the second the rest, so one input yields two texts
  // of varying lengths.
  std::string a = in.ConsumeRandomLengthString(64);
  std::string b = in.ConsumeRemainingBytesAsString();
  using tw::platform::linux_impl::compare_versions;
  auto ab = compare_versions(a, b);
  auto ba = compare_versions(b, a);
  // Comparing must be symmetric: both orders succeed or both fail, and each result is the negation
  // of the other.
  if (ab.has_value() != ba.has_value() || (ab && *ab != -*ba)) __builtin_trap();
  // A version compared with itself, when comparable at all, gives 0.
  if (auto aa = compare_versions(a, a); aa && *aa != 0) __builtin_trap();
  (void)compare_versions(a, "0.9.4");
  return 0;
}
