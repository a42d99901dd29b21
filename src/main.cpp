#include "lib/run.hpp"

#ifdef TW_HAVE_LINUX
#include "platform/linux/linux_platform.hpp"
#else
#include "platform/headless/headless.hpp"
#endif

int main(int argc, char** argv) {
#ifdef TW_HAVE_LINUX
  return tw::core::exe_main(tw::platform::linux_impl::make_platform(argc, argv));
#else
  (void)argc;
  (void)argv;
  static tw::platform::headless::HeadlessPlatform headless;
  return tw::core::exe_main(headless.platform());
#endif
}
