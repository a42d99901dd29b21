// An app with the overlay registry, drag state and live state registered, monitor layouts as
// small tables, and overlay pages that listen the way the real overlay page does.
#pragma once

#include "lib/app_state.hpp"
#include "overlay/drag.hpp"
#include "overlay/overlays.hpp"
#include "overlay/pointer.hpp"
#include "support/app_fixture.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tw::test {

using platform::MonitorInfo;

inline MonitorInfo mon(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, double scale = 1.0,
                       bool primary = false) {
  return MonitorInfo{"", x, y, w, h, scale, primary};
}

class OverlayFixture : public AppFixture {
 protected:
  OverlayFixture() {
    overlay::manage_overlay_state(app());
    app().store().emplace<core::AppState>();
  }

  overlay::Overlays& overlays() { return app().state<overlay::Overlays>(); }
  overlay::DragState& drag() { return app().state<overlay::DragState>(); }

  void set_flags(bool enabled, bool sel_hi) {
    auto& st = app().state<core::AppState>();
    std::lock_guard lock(st.mu);
    st.fields.enabled = enabled;
    st.fields.sel_hi = sel_hi;
  }

  // Lays out the monitors, runs a pass and loads a page in every overlay and in "settings".
  void layout(std::vector<MonitorInfo> monitors) {
    hp.monitors.set(std::move(monitors));
    overlay::sync_overlays(app());
    for (const auto& m : overlays().monitors.copy()) open_page(m.label);
    open_page("settings");
  }

  void open_page(const std::string& label) {
    if (!opened_.insert(label).second) return;
    for (const char* event : {"qlo:cursor", "qlo:leave", "qlo:down", "qlo:click", "qlo:selection", "qlo:pack",
                              "qlo:enabled", "qlo:spotlight", "qlo:precision", "qlo:lerp", "qlo:scale"}) {
      hp.pages.listen(label, event, label);
    }
  }

  // "window event payload" lines of every delivery so far, then forgets them.
  std::vector<std::string> take_events() {
    std::vector<std::string> out;
    for (const auto& s : hp.pages.sent()) out.push_back(s.window + " " + s.event + " " + s.payload);
    hp.pages.clear();
    return out;
  }

 private:
  std::set<std::string> opened_;
};

}  // namespace tw::test
