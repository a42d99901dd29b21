// The overlay registry: one transparent, click-through overlay window per monitor, kept in line
// with the monitor layout, and the lookup from a screen point to the overlay that covers it.
//
// Every screen coordinate here is in physical pixels; pages work in their own CSS pixels,
// (physical - monitor origin) / monitor scale.
#pragma once

#include "overlay/drag.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::shell {
class App;
}

namespace tw::overlay {

// A value with its own mutex; read by copying out under the lock.
template <typename T>
struct Guarded {
  std::mutex mu;
  T value{};

  T copy() {
    std::lock_guard lock(mu);
    return value;
  }
  void replace(T v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
};

struct OverlayMonitor {
  std::string label;
  double x = 0, y = 0;
  double width = 0, height = 0;
  double scale = 1.0;
  friend bool operator==(const OverlayMonitor&, const OverlayMonitor&) = default;
};

struct MonitorHit {
  std::string label;
  double local_x = 0, local_y = 0;    // the page's CSS pixels
  double origin_x = 0, origin_y = 0;  // the monitor's corner, physical pixels
  double scale = 1.0;
  friend bool operator==(const MonitorHit&, const MonitorHit&) = default;
};

// The selection band shown, on the overlay where its drag began.
struct ShownBand {
  std::string label;
  Band band;
  friend bool operator==(const ShownBand&, const ShownBand&) = default;
};

struct LastCursor {
  std::string label;
  double x = 0, y = 0;
  friend bool operator==(const LastCursor&, const LastCursor&) = default;
};

// Shared for the whole run. No lock here is held while another is taken, except pointer_label
// before last_cursor (the pointer loop, when the pointer leaves every monitor).
struct Overlays {
  Guarded<std::vector<OverlayMonitor>> monitors;  // handled by the last pass, primary first
  Guarded<std::string> signature;                 // layout of the last complete pass
  Guarded<std::optional<std::string>> pointer_label;
  // Every qlo:selection is sent with this lock held, so a page that announces itself is sent
  // the band as it stands after the last of them.
  Guarded<std::optional<ShownBand>> selection;
  Guarded<std::vector<std::uint64_t>> hwnds;  // native ids of the placed windows
  Guarded<std::optional<LastCursor>> last_cursor;
  std::atomic<bool> resync_posted{false};  // a pass for a reported monitor change is queued
  // Overlay pages that announced themselves since the pointer loop last looked: they have heard
  // no position of a pointer that rests over them. The flag spares the loop the lock.
  Guarded<std::vector<std::string>> fresh_pages;
  std::atomic<bool> any_fresh_page{false};
};

// Registers Overlays and DragState with the app (the first registration wins).
void manage_overlay_state(shell::App& app);

// "overlay" for index 0, "overlay-<n>" for the others.
std::string overlay_label(std::size_t index);

// Stable order: the monitors sharing the primary's corner first, the rest in enumeration order.
// The primary is the monitor flagged primary, else the one containing (0, 0); without either
// the order is left as enumerated.
std::vector<platform::MonitorInfo> sort_primary_first(std::vector<platform::MonitorInfo> monitors);

// "x,y,w,h,scale" per monitor joined by "|"; the scale in its shortest round-trip form.
std::string layout_signature(const std::vector<platform::MonitorInfo>& sorted);

// The first monitor with x <= px < x + width and y <= py < y + height.
std::optional<MonitorHit> find_monitor(const std::vector<OverlayMonitor>& monitors, double px, double py);

// Main thread only. Creates, reuses, places and shows the overlay windows for the current
// layout; a pass in which some monitor could not be handled leaves the signature unchanged so
// the next pass tries again.
void sync_overlays(shell::App& app);

// The unit of work the re-sync thread posts to the main thread.
void resync_overlays_task(shell::App& app);

// Thread entry: every 2 s posts a re-sync to the main thread, until the run is halted.
void overlay_resync_thread(shell::App& app);

// Main thread: every monitor change the platform reports queues one pass at once; a burst of
// reports queues only one. The 2 s re-sync stays for changes that are not reported.
void watch_monitor_changes(shell::App& app);

// Any thread.
std::optional<MonitorHit> monitor_at(shell::App& app, double x, double y);

}  // namespace tw::overlay
