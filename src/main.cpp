#include "lib/run.hpp"

#include <cstdio>
#include <string>
#include <vector>

#ifdef TW_HAVE_LINUX
#include "platform/linux/linux_platform.hpp"
#else
#include "platform/headless/headless.hpp"
#endif

#ifdef TW_TRUSTS_TEST_KEY
// A test build's own program; what cmake --install and the package ship is built without this,
// and the packaging test looks for this text to tell them apart.
[[gnu::used]] constexpr char kTrustsTestKey[] = "\n@tumblewisp-trusts-test-key@\n";
#endif

int main(int argc, char** argv) {
  // Answered before the platform starts: no display is needed and nothing reaches a running
  // instance, a refused option included.
  if (auto answer = tw::core::command_line_answer(std::vector<std::string>(argv, argv + argc))) {
    if (answer->exit_code != 0) {
      std::fputs(answer->text.c_str(), stderr);
      return answer->exit_code;
    }
    std::fputs(answer->text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
#ifdef TW_HAVE_LINUX
#ifdef TW_TRUSTS_TEST_KEY
  return tw::core::exe_main(tw::platform::linux_impl::make_platform(argc, argv, true));
#else
  return tw::core::exe_main(tw::platform::linux_impl::make_platform(argc, argv));
#endif
#else
  (void)argc;
  (void)argv;
  static tw::platform::headless::HeadlessPlatform headless;
  return tw::core::exe_main(headless.platform());
#endif
}
