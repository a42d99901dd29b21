// The tap source: counts primary presses anywhere on the desktop, so that the pointer loop can
// report a press and release that both fell between two of its samples.
#pragma once

#include <atomic>
#include <cstdint>

namespace tw::shell {
class App;
}

namespace tw::win_native {

// Incremented (wrapping) by the tap source only; read by the pointer loop.
extern std::atomic<std::uint32_t> tap_counter;

// Thread entry: runs the platform's tap source until it returns. A source that cannot start
// leaves a warning in the log and the pointer loop works by sampling alone.
void mouse_hook_thread(shell::App& app);

}  // namespace tw::win_native
