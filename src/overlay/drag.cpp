/*
 * Answers a primary-button drag with a highlight band on the overlay where the press happened.
 * spawn_drag_selection starts a thread that pauses, then check_drag_selection rereads the switches
 * and compares the press counter it was given with the current one under phase_mu, so any later
 * press, tap or reset cancels the band. The release is converted into the press overlay's page
 * pixels, and selection_band sizes the band. The shown band lives in Overlays::selection, and each
 * emit here is made with its lock held.
 */
#include "overlay/drag.hpp"

#include "lib/app_state.hpp"
#include "overlay/overlays.hpp"
#include "shell/app.hpp"

#include <cmath>
#include <system_error>

namespace tw::overlay {

namespace {

constexpr std::int64_t kSettleMs = 180;
constexpr double kMinDrag = 6.0;
// Page-pixel floor for the band's width, and half its height, which is added above and below the
// drag.
constexpr double kMinWidth = 30.0;
constexpr double kHalfHeight = 11.0;

nlohmann::json band_payload(const Band& b) { return {{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; }

}  // namespace

// The counter goes up before the lock is taken, so a check that reaches its locked part after this
// call finds its counter stale and shows nothing.
void reset_drag_state(shell::App& app) {
  auto& drag = app.state<DragState>();
  drag.press_counter.fetch_add(1);
  std::lock_guard lock(drag.phase_mu);
  drag.phase.reset();
}

// Example: press (100, 50), release (90, 60) gives a distance of about 14.1, over 6, and the band
// x 90, y 39, w 30 (floor over 10), h 32.
std::optional<Band> selection_band(double px, double py, double rx, double ry) {
  const double dx = rx - px, dy = ry - py;
  // A NaN distance fails this test and so counts as far enough.
  if (std::hypot(dx, dy) <= kMinDrag) return std::nullopt;
  // fmin/fmax let the other operand win over a NaN.
  return Band{std::fmin(px, rx), std::fmin(py, ry) - kHalfHeight, std::fmax(std::fabs(dx), kMinWidth),
              std::fabs(dy) + 2 * kHalfHeight};
}

void check_drag_selection(shell::App& app, const DragCheck& check, const std::function<void()>& wait) {
  if (wait) {
    wait();
  } else {
    app.platform().clock->sleep_ms(kSettleMs);
  }
  auto flags = app.state<core::AppState>().copy();
  if (!flags.enabled || !flags.sel_hi) return;

  auto& drag = app.state<DragState>();
  std::lock_guard phase_lock(drag.phase_mu);
  // Compared under phase_mu, so a press edge that changes phase under the same lock cannot slip
  // between this test and the band.
  if (drag.press_counter.load() != check.counter) return;

  auto hit = monitor_at(app, check.press.x, check.press.y);
  // A press on no known monitor also removes whatever band is shown.
  if (!hit) {
    clear_selection(app);
    return;
  }
  // The release is measured in the press monitor's page even when it lies on another monitor.
  const double rx = (check.release.x - hit->origin_x) / hit->scale;
  // Example: origin (1920, 0), scale 2 and release (2120, 100) give rx 100, ry 50.
  const double ry = (check.release.y - hit->origin_y) / hit->scale;
  if (auto band = selection_band(hit->local_x, hit->local_y, rx, ry)) show_selection(app, hit->label, *band);
}

void drag_selection_thread(shell::App& app, DragCheck check) { check_drag_selection(app, check); }

void spawn_drag_selection(shell::App& app, DragCheck check) {
  try {
    // The check is copied into the thread, but app is captured by reference and must outlive it.
    app.platform().process->spawn_thread([&app, check] { drag_selection_thread(app, check); });
  } catch (const std::system_error&) {
    // No band for this drag; the pointer loop carries on.
  }
}

void show_selection(shell::App& app, const std::string& label, const Band& band) {
  auto& selection = app.state<Overlays>().selection;
  std::lock_guard lock(selection.mu);
  // A band moving to another overlay first clears the old overlay's page.
  if (selection.value && selection.value->label != label) (void)app.emit_to(selection.value->label, "qlo:selection", nullptr);
  selection.value = ShownBand{label, band};
  (void)app.emit_to(label, "qlo:selection", band_payload(band));
}

void clear_selection(shell::App& app) {
  auto& selection = app.state<Overlays>().selection;
  std::lock_guard lock(selection.mu);
  if (auto old = std::exchange(selection.value, std::nullopt)) (void)app.emit_to(old->label, "qlo:selection", nullptr);
}

// Sends null to every listed overlay, not only the band's; the monitor list is copied out before
// the selection lock, so the two locks never nest.
void clear_all_selections(shell::App& app) {
  auto& overlays = app.state<Overlays>();
  const auto monitors = overlays.monitors.copy();
  std::lock_guard lock(overlays.selection.mu);
  for (const auto& m : monitors) (void)app.emit_to(m.label, "qlo:selection", nullptr);
  overlays.selection.value.reset();
}

void resend_selection(shell::App& app, const std::string& label) {
  auto& selection = app.state<Overlays>().selection;
  std::lock_guard lock(selection.mu);
  if (selection.value && selection.value->label == label) {
    (void)app.emit_to(label, "qlo:selection", band_payload(selection.value->band));
  }
}

}  // namespace tw::overlay
