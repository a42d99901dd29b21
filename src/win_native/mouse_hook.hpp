// The tap source: counts primary presses anywhere on the desktop, so that the pointer loop can
// report a press and release that both fell between two of its samples.
#pragma once

#include <atomic>
#include <cstdint>

namespace tw::shell {
class App;
}

namespace tw::win_native {

// Written by the tap source only, read by the pointer loop: twice the primary presses counted, plus
// one while the last event seen was a press. One word, so a reader gets the count and the state
// of the same moment.
extern std::atomic<std::uint64_t> tap_counter;

constexpr std::uint64_t tap_presses(std::uint64_t counter) { return counter >> 1; }
constexpr bool tap_down(std::uint64_t counter) { return (counter & 1) != 0; }
// The counter after a press or a release.
constexpr std::uint64_t tap_step(std::uint64_t counter, bool pressed) {
  return pressed ? ((tap_presses(counter) + 1) << 1 | 1) : (counter & ~std::uint64_t{1});
}

// Thread entry: runs the platform's tap source until it returns. A source that cannot start
// leaves a warning in the log and the pointer loop works by sampling alone.
void mouse_hook_thread(shell::App& app);

}  // namespace tw::win_native
