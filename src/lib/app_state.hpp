// What is running right now: the pack the overlays wear and the switches in force.
#pragma once

#include <mutex>
#include <string>

namespace tw::core {

struct AppStateFields {
  std::string pack;  // empty until the first successful apply
  bool enabled = false;
  bool hide_real = false;
  bool spotlight = false;
  bool spotlight_auto = false;
  bool present_auto = false;
  bool sel_hi = false;
  bool precision = false;
};

// One mutex guards every field. Its holder never waits for the main thread.
struct AppState {
  std::mutex mu;
  AppStateFields fields;

  AppStateFields copy() {
    std::lock_guard lock(mu);
    return fields;
  }
};

}  // namespace tw::core
