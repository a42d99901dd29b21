// The reply to an overlay page that announces itself: the complete current state, to that page
// only, since it may have missed the broadcasts made before it finished loading; and the pointer
// loop sends it the place of a pointer resting over it.
#pragma once

#include <string>

namespace tw::shell {
class App;
}

namespace tw::overlay {

// Listener of qlo:overlay_ready; the payload is the page's own label as a JSON string.
void on_overlay_ready(shell::App& app, const std::string& payload);

}  // namespace tw::overlay
