// The function the page bridge calls in a page to hand it a batch of events (arguments: `events`,
// JSON text [[event, payload text, [listener ids]], ...]; `mw`, `mh`, the monitor's size, 0 for a
// page that is no overlay's). Shared with bench/engine_floor, which makes the same calls.
#pragma once

namespace tw::platform::linux_impl {

inline constexpr const char* kDeliverBody =
    "const d=window.__twDeliver;if(!d)return;"
    "if(mw>0&&window.__twMonitor)window.__twMonitor(mw,mh);"
    "for(const e of JSON.parse(events))d(e[0],e[1],e[2]);";

}  // namespace tw::platform::linux_impl
