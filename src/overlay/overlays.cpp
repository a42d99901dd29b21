/*
 * Keeps one overlay window per monitor. sync_overlays runs on the main thread, posted either by a
 * reported monitor change or by the 2 s loop. It lists the monitors, sorts them primary first, and
 * stops when the layout signature matches the last complete pass. Otherwise it creates missing
 * windows labelled by position, places and shows them, publishes the monitor list and native ids,
 * and closes windows left over up to index 15. monitor_at reads the published list under its lock
 * for the pointer and drag code.
 */
#include "overlay/overlays.hpp"

#include "lib/log.hpp"
#include "overlay/drag.hpp"
#include "shell/app.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tw::overlay {

namespace {

// Leftover windows are searched for only up to this index.
constexpr int kHighestLeftoverIndex = 15;
constexpr std::int64_t kResyncIntervalMs = 2000;

// Edges are summed in 64 bits so x + width cannot overflow; the right and bottom edges are
// exclusive, so x -1920, width 1920 does not contain 0.
bool contains(const platform::MonitorInfo& m, std::int64_t px, std::int64_t py) {
  return m.x <= px && px < std::int64_t{m.x} + m.width && m.y <= py && py < std::int64_t{m.y} + m.height;
}

// to_chars without a precision writes the shortest round-trip form (1.5 gives "1.5"); a failure
// yields an empty field, not an error.
std::string shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

}  // namespace

void manage_overlay_state(shell::App& app) {
  app.store().emplace<Overlays>();
  app.store().emplace<DragState>();
}

std::string overlay_label(std::size_t index) {
  return index == 0 ? std::string("overlay") : "overlay-" + std::to_string(index);
}

std::vector<platform::MonitorInfo> sort_primary_first(std::vector<platform::MonitorInfo> monitors) {
  const platform::MonitorInfo* primary = nullptr;
  for (auto& m : monitors) {
    if (m.primary) {
      primary = &m;
      break;
    }
  }
  if (!primary) {
    for (auto& m : monitors) {
      if (contains(m, 0, 0)) {
        primary = &m;
        break;
      }
    }
  }
  if (!primary) return monitors;
  // The corner is copied before partitioning, because stable_partition moves elements and primary
  // points into the vector.
  const std::int32_t px = primary->x, py = primary->y;
  // Example: [A at (1920,0), B primary at (0,0), C] becomes [B, A, C]; mirrored monitors at B's
  // corner would also move ahead.
  std::stable_partition(monitors.begin(), monitors.end(),
                        [&](const platform::MonitorInfo& m) { return m.x == px && m.y == py; });
  return monitors;
}

// Example: two monitors give "0,0,1920,1080,1|1920,0,2560,1440,1.5".
std::string layout_signature(const std::vector<platform::MonitorInfo>& sorted) {
  std::string text;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto& m = sorted[i];
    if (i > 0) text += '|';
    text += std::to_string(m.x) + ',' + std::to_string(m.y) + ',' +
            std::to_string(static_cast<std::uint32_t>(m.width)) + ',' +
            std::to_string(static_cast<std::uint32_t>(m.height)) + ',' + shortest(m.scale);
  }
  return text;
}

// First match wins where monitors overlap. Example: x 1920, scale 1.5 and px 2070 give local_x
// 100.
std::optional<MonitorHit> find_monitor(const std::vector<OverlayMonitor>& monitors, double px, double py) {
  for (const auto& m : monitors) {
    if (m.x <= px && px < m.x + m.width && m.y <= py && py < m.y + m.height) {
      return MonitorHit{m.label, (px - m.x) / m.scale, (py - m.y) / m.scale, m.x, m.y, m.scale};
    }
  }
  return std::nullopt;
}

std::optional<MonitorHit> monitor_at(shell::App& app, double x, double y) {
  auto& monitors = app.state<Overlays>().monitors;
  std::lock_guard lock(monitors.mu);
  return find_monitor(monitors.value, x, y);
}

void sync_overlays(shell::App& app) {
  auto& overlays = app.state<Overlays>();
  platform::Windows& windows = *app.platform().windows;

  auto listed = app.platform().monitors->list();
  // A failed or empty listing leaves the overlays and the published state untouched.
  if (!listed || listed->empty()) return;
  auto sorted = sort_primary_first(std::move(*listed));
  std::string signature = layout_signature(sorted);
  {
    std::lock_guard lock(overlays.signature.mu);
    // The signature lock is released here, so the pass itself holds no lock while calling into
    // windows.
    if (overlays.signature.value == signature) return;
  }

  std::vector<OverlayMonitor> new_monitors;
  std::vector<std::uint64_t> new_hwnds;
  bool complete = true;
  for (std::size_t n = 0; n < sorted.size(); ++n) {
    const auto& m = sorted[n];
    const std::string label = overlay_label(n);
    if (!windows.exists(label)) {
      platform::WindowSpec spec;
      spec.label = label;
      spec.url = "index.html";
      spec.x = m.x;
      spec.y = m.y;
      spec.width = m.width;
      spec.height = m.height;
      spec.overlay = true;
      spec.band_window = true;
      spec.visible = false;
      spec.resizable = false;
      spec.maximizable = false;
      spec.minimizable = false;
      // Labels follow sorted positions, so a skipped monitor keeps its index; the pass is marked
      // incomplete and the next one retries.
      if (auto created = windows.create(spec); !created) {
        std::fprintf(stderr, "覆盖窗 %s 创建失败: %s\n", label.c_str(), created.error().c_str());
        core::append_log("[warn] 覆盖窗 " + label + " 创建失败,2s 后重试: " + created.error());
        complete = false;
        continue;
      }
    }
    // A scale that is zero, negative or NaN would break the page-pixel division, so the monitor is
    // neither placed nor listed.
    if (!(m.scale > 0)) {
      complete = false;
      continue;
    }
    // Each request is made even when the one before failed.
    (void)windows.set_position(label, m.x, m.y);
    (void)windows.set_size(label, m.width, m.height);
    (void)windows.set_click_through(label);
    (void)windows.show(label);
    if (std::uint64_t id = windows.native_id(label); id != 0) new_hwnds.push_back(id);
    new_monitors.push_back(OverlayMonitor{label, static_cast<double>(m.x), static_cast<double>(m.y),
                                          static_cast<double>(static_cast<std::uint32_t>(m.width)),
                                          static_cast<double>(static_cast<std::uint32_t>(m.height)), m.scale});
  }

  // Example: going from three monitors to two closes overlay-2.
  for (int i = static_cast<int>(sorted.size()); i <= kHighestLeftoverIndex; ++i) {
    if (i == 0) continue;
    const std::string label = overlay_label(static_cast<std::size_t>(i));
    if (windows.exists(label)) (void)windows.close(label);
  }

  // The list and ids are published even after an incomplete pass; only the signature waits for a
  // complete one.
  overlays.monitors.replace(std::move(new_monitors));
  overlays.hwnds.replace(std::move(new_hwnds));
  if (complete) overlays.signature.replace(std::move(signature));
}

void resync_overlays_task(shell::App& app) { sync_overlays(app); }

void watch_monitor_changes(shell::App& app) {
  app.platform().monitors->watch([&app] {
    // Only the first report of a burst posts a pass; the rest see the flag already set.
    if (app.state<Overlays>().resync_posted.exchange(true)) return;
    // Reports come from inside the display's event handling and in bursts (one per monitor
    // defined, the screen's size): the pass runs after them.
    app.post_to_main([&app] {
      // Cleared before the pass, so a report arriving during it queues another.
      app.state<Overlays>().resync_posted = false;
      sync_overlays(app);
    });
  });
}

void overlay_resync_thread(shell::App& app) {
  while (true) {
    app.platform().clock->sleep_ms(kResyncIntervalMs);
    // The halt is seen only after a sleep, so the thread can outlive a halt by up to 2 s.
    if (app.halted()) return;
    app.post_to_main([&app] { resync_overlays_task(app); });
  }
}

}  // namespace tw::overlay
