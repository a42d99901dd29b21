// The page side of the bridge (bridge.js beside this file, embedded at build), injected at
// document start into the top frame of every app page. __TW_LABEL__, __TW_ROLE__ and __TW_KEY__
// stand in it for the window's label, role and bridge key, each to be replaced by a JSON string.
#pragma once

namespace tw::platform::linux_impl {

extern const char kBridgeScript[];

}  // namespace tw::platform::linux_impl
