// The pointer loop: samples the pointer and the primary button every 8 ms while anything happens
// (and rests until the next input otherwise), turns what it sees into page events for the
// overlay under the pointer, and keeps the overlays on top.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tw::shell {
class App;
}

namespace tw::overlay {

// Lives on the pointer thread only.
struct PointerLoopState {
  // The smallest value makes the first successful sample count as a move.
  platform::Point last{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
  platform::Point current{};
  bool was_down = false;
  // The last tick saw the button held, pressed or released, or a tap.
  bool buttons = false;
  // Presses since the loop started: counted by the tap source when it started, seen as press
  // edges by the samples, and given a click.
  std::uint64_t tap_base = 0;
  std::uint64_t sampled = 0;
  std::uint64_t clicked = 0;
  // Steady time of the last raise; the first tick sets it.
  std::optional<std::int64_t> raised_ms;
};

// The loop's start state (the tap source's count at this moment is where its presses start).
PointerLoopState start_pointer_loop();

// One pass of the loop, without the sleep. True when it saw the pointer move, the primary button
// down or released, or a tap (state.buttons tells the latter apart). A page that announced itself
// (Overlays::fresh_pages) is sent the place of a pointer resting over it.
bool pointer_tick(shell::App& app, PointerLoopState& state);

// Thread entry until the run is halted: ticks every 8 ms while the button is busy; after a move,
// the next tick waits for input and comes a tick later at the soonest; otherwise waits for pointer
// input or the next raise (fixed 8 ms ticks where input cannot be watched).
void pointer_thread(shell::App& app);

void emit_leave(shell::App& app, const std::string& label);
void emit_click_at(shell::App& app, double x, double y);
// Sends the last position again to the overlay that last had the pointer.
void resend_last_cursor(shell::App& app);
// qlo:selection to every window.
void emit_selection(shell::App& app, const nlohmann::json& payload);

}  // namespace tw::overlay
