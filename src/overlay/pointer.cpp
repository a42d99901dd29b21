#include "overlay/pointer.hpp"

#include "lib/app_state.hpp"
#include "overlay/drag.hpp"
#include "overlay/overlays.hpp"
#include "shell/app.hpp"
#include "win_native/mouse_hook.hpp"

#include <algorithm>
#include <cmath>

namespace tw::overlay {

namespace {

constexpr std::int64_t kTickMs = 8;
// Twice a second, as every 60th tick of a loop that never rests.
constexpr std::int64_t kRaiseEveryMs = 60 * kTickMs;
// Input wakes a resting loop at once; a stream of it that the samples do not show (a wheel, a
// fast mouse's sub-pixel steps) still gives no more ticks than this allows.
constexpr std::int64_t kMinTickGapMs = 4;
// A warp (a program moving the pointer) makes no input event: a resting loop still looks this often.
constexpr std::int64_t kRestLookMs = 100;
constexpr double kDragThreshold = 6.0;

nlohmann::json point_payload(double x, double y) { return {{"x", x}, {"y", y}}; }

void raise_overlays(shell::App& app) {
  auto ids = app.state<Overlays>().hwnds.copy();
  for (std::uint64_t id : ids) {
    if (id != 0) app.platform().windows->raise_to_top(id);
  }
}

void handle_move(shell::App& app, platform::Point pos) {
  auto& overlays = app.state<Overlays>();
  auto hit = monitor_at(app, pos.x, pos.y);
  if (!hit) {
    std::lock_guard label_lock(overlays.pointer_label.mu);
    if (auto old = std::exchange(overlays.pointer_label.value, std::nullopt)) emit_leave(app, *old);
    std::lock_guard cursor_lock(overlays.last_cursor.mu);
    overlays.last_cursor.value.reset();
    return;
  }
  {
    std::lock_guard lock(overlays.pointer_label.mu);
    auto& label = overlays.pointer_label.value;
    if (label && *label != hit->label) {
      emit_leave(app, *label);
      label.reset();
    }
    if (!label) label = hit->label;
  }
  overlays.last_cursor.replace(LastCursor{hit->label, hit->local_x, hit->local_y});
  (void)app.emit_to(hit->label, "qlo:cursor", point_payload(hit->local_x, hit->local_y));
}

// Presses the loop saw or taps it missed, one click each and, with the highlight on, the end of
// every shown band.
void click_effects(shell::App& app, platform::Point at, const core::AppStateFields& flags, std::uint64_t clicks) {
  if (!flags.enabled) return;
  for (std::uint64_t i = 0; i < clicks; ++i) emit_click_at(app, at.x, at.y);
  if (flags.sel_hi) clear_all_selections(app);
}

}  // namespace

PointerLoopState start_pointer_loop() {
  PointerLoopState state;
  state.tap_base = win_native::tap_presses(win_native::tap_counter.load(std::memory_order_acquire));
  return state;
}

bool pointer_tick(shell::App& app, PointerLoopState& st) {
  const std::int64_t now = app.platform().clock->steady_ms();
  if (!st.raised_ms) {
    st.raised_ms = now;
  } else if (now - *st.raised_ms >= kRaiseEveryMs) {
    raise_overlays(app);
    st.raised_ms = now;
  }

  // Read before the samples, which are then never behind it.
  const std::uint64_t taps = win_native::tap_counter.load(std::memory_order_acquire);
  auto sampled = app.platform().pointer->position();
  if (!sampled) return false;
  st.current = *sampled;
  const bool moved = st.current != st.last;
  // Only this loop places the pointer, so pages hear its places in order.
  bool unheard = false;
  if (auto& overlays = app.state<Overlays>(); overlays.any_fresh_page.load(std::memory_order_acquire)) {
    std::vector<std::string> fresh;
    {
      std::lock_guard lock(overlays.fresh_pages.mu);
      fresh.swap(overlays.fresh_pages.value);
      overlays.any_fresh_page = false;
    }
    auto hit = monitor_at(app, st.current.x, st.current.y);
    unheard = hit && std::ranges::find(fresh, hit->label) != fresh.end();
  }
  if (moved || unheard) {
    handle_move(app, st.current);
    st.last = st.current;
  }

  const bool down = app.platform().pointer->primary_down();
  if (down && !st.was_down) ++st.sampled;
  // The presses known so far: those the tap source counted, and the one held now if the source's
  // last event was a release (it has not read the press yet); never fewer than the samples saw.
  // A source that lags behind a tap and a held press gives the second click when it catches up.
  const std::uint64_t counted =
      win_native::tap_presses(taps) - st.tap_base + (down && !win_native::tap_down(taps) ? 1 : 0);
  const std::uint64_t known = std::max(st.sampled, counted);
  const std::uint64_t clicks = known > st.clicked ? known - st.clicked : 0;
  st.clicked = std::max(st.clicked, known);
  // A held button covers a tracked drag too: its phase ends with the release.
  st.buttons = down || st.was_down || clicks > 0;
  const bool active = moved || st.buttons;

  // Most ticks see no edge and no tap: the shared state is looked up only when one happened.
  if (down != st.was_down) {
    auto& drag = app.state<DragState>();
    (void)app.emit_all("qlo:down", {{"down", down}});
    const auto flags = app.state<core::AppState>().copy();
    const bool tracking = flags.enabled && flags.sel_hi;
    if (down) {
      drag.press_counter.fetch_add(clicks);
      {
        std::lock_guard lock(drag.phase_mu);
        if (tracking) {
          drag.phase = Pressed{st.current.x, st.current.y};
        } else {
          drag.phase.reset();
        }
      }
      click_effects(app, st.current, flags, clicks);
    } else {
      if (tracking) {
        std::optional<Pressed> old;
        {
          std::lock_guard lock(drag.phase_mu);
          old = std::exchange(drag.phase, std::nullopt);
        }
        const std::uint64_t counter = drag.press_counter.load();
        if (old) {
          const double dx = static_cast<double>(st.current.x) - old->press_x;
          const double dy = static_cast<double>(st.current.y) - old->press_y;
          if (std::sqrt(dx * dx + dy * dy) > kDragThreshold) {
            spawn_drag_selection(app, DragCheck{{old->press_x, old->press_y}, st.current, counter});
          }
        }
      }
      // Presses reported since the press edge (a tap after the release, or one the tap source
      // reported late): the drag check counts them as later presses.
      if (clicks > 0) {
        drag.press_counter.fetch_add(clicks);
        click_effects(app, st.current, flags, clicks);
      }
    }
    // Every edge updates the remembered state, also a release while not tracking: otherwise the
    // next press would be taken for a held button and the next release for a press.
    st.was_down = down;
  } else if (clicks > 0) {
    // Pressed and released between two samples, or a press the tap source reported late.
    app.state<DragState>().press_counter.fetch_add(clicks);
    click_effects(app, st.current, app.state<core::AppState>().copy(), clicks);
  }
  return active;
}

void pointer_thread(shell::App& app) {
  platform::Clock& clock = *app.platform().clock;
  platform::Pointer& pointer = *app.platform().pointer;
  PointerLoopState state = start_pointer_loop();
  using Seen = platform::Pointer::Seen;
  // The tick a button woke is followed by one more: a tap may reach the tap count just after it.
  bool woken = false;
  // Input comes faster than the ticks: after a move the loop sleeps the tick out first.
  bool streaming = false;
  while (!app.halted()) {
    const std::int64_t started = clock.steady_ms();
    const bool active = pointer_tick(app, state);
    if (state.buttons || std::exchange(woken, false)) {
      clock.sleep_ms(kTickMs);
      // The next tick's samples show whatever input came during the sleep.
      (void)pointer.wait_for_input(0);
      continue;
    }
    if (active && streaming) {
      clock.sleep_ms(kTickMs);
      if (!pointer.wait_for_input(0) || pointer.seen() != Seen::nothing) {
        woken = pointer.seen() == Seen::buttons;
        continue;
      }
      streaming = false;
    }
    // Rests until input arrives or the next raise is due. A tick after a move, which a device
    // still moving follows with more input, comes a whole tick after it at the soonest.
    const std::int64_t due = std::min(*state.raised_ms + kRaiseEveryMs, started + kRestLookMs);
    if (!pointer.wait_for_input(std::max<std::int64_t>(0, due - clock.steady_ms()))) {
      clock.sleep_ms(kTickMs);  // input cannot be watched: fixed ticks
      continue;
    }
    const std::int64_t now = clock.steady_ms();
    woken = now < due && pointer.seen() == Seen::buttons;
    const std::int64_t gap = active ? kTickMs : kMinTickGapMs;
    streaming = active && now - started < gap;
    if (now - started < gap) clock.sleep_ms(gap - (now - started));
  }
}

void emit_leave(shell::App& app, const std::string& label) { (void)app.emit_to(label, "qlo:leave", nullptr); }

void emit_click_at(shell::App& app, double x, double y) {
  auto hit = monitor_at(app, x, y);
  if (!hit) return;
  (void)app.emit_to(hit->label, "qlo:click", point_payload(hit->local_x, hit->local_y));
}

void resend_last_cursor(shell::App& app) {
  auto last = app.state<Overlays>().last_cursor.copy();
  if (!last) return;
  (void)app.emit_to(last->label, "qlo:cursor", point_payload(last->x, last->y));
}

void emit_selection(shell::App& app, const nlohmann::json& payload) {
  auto& selection = app.state<Overlays>().selection;
  std::lock_guard lock(selection.mu);
  if (payload.is_null()) selection.value.reset();
  (void)app.emit_all("qlo:selection", payload);
}

}  // namespace tw::overlay
