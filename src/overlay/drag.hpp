// Drag selection: a drag with the primary button while the selection highlight is on is
// answered, 180 ms after the release and unless anything happened meanwhile, by a highlight
// band on the overlay where the drag began.
#pragma once

#include "platform/platform.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tw::shell {
class App;
}

namespace tw::overlay {

struct Pressed {
  std::int32_t press_x = 0, press_y = 0;  // physical pixels
  friend bool operator==(const Pressed&, const Pressed&) = default;
};

// Shared for the whole run.
struct DragState {
  std::mutex phase_mu;
  std::optional<Pressed> phase;  // none: idle
  // Raised on every press and tap, on every change of the highlight switch and when all effects
  // go off; a pending check gives up when the value it carries is no longer current.
  std::atomic<std::uint64_t> press_counter{0};
};

// Cancels a pending check and forgets the press: counter up, then phase idle.
void reset_drag_state(shell::App& app);

struct DragCheck {
  platform::Point press;
  platform::Point release;
  std::uint64_t counter = 0;
};

// Band in the receiving page's CSS pixels.
struct Band {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

// The band for a press and a release in page pixels; none when they are 6 px apart or less.
// A difference that is not a number counts as far apart and gives the minimum width.
std::optional<Band> selection_band(double px, double py, double rx, double ry);

// Thread entry for one qualifying release: waits 180 ms, then checks once.
void drag_selection_thread(shell::App& app, DragCheck check);

// The check proper; wait stands for the 180 ms pause (the default sleeps on the app's clock).
void check_drag_selection(shell::App& app, const DragCheck& check, const std::function<void()>& wait = {});

// Starts drag_selection_thread; a thread that cannot be started means no band for that drag.
void spawn_drag_selection(shell::App& app, DragCheck check);

void show_selection(shell::App& app, const std::string& label, const Band& band);
void clear_selection(shell::App& app);
void clear_all_selections(shell::App& app);
// A page that announces itself may have missed the band shown on its overlay (the band's own
// page loads after the overlay's): it is sent that band again.
void resend_selection(shell::App& app, const std::string& label);

}  // namespace tw::overlay
