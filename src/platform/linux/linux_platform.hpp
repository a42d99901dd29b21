// The GTK 3 + WebKitGTK + X11 implementation of the platform services.
#pragma once

#include "platform/platform.hpp"

namespace tw::platform::linux_impl {

// Opens the display (X11 backend forced) and builds every service. The objects live for the
// whole run and are never destroyed. Without a display the services that need one report
// errors, and error boxes go to standard error. trusts_test_key: a test build's own program,
// whose updater may trust the repository's test key.
Platform make_platform(int argc, char** argv, bool trusts_test_key = false);

}  // namespace tw::platform::linux_impl
