// The reply to an overlay page that announces itself: the complete current state and, when the
// pointer is over it, the pointer's place, to that page only, since it may have missed the
// broadcasts made before it finished loading.
#pragma once

#include <string>

namespace tw::shell {
class App;
}

namespace tw::overlay {

// Listener of qlo:overlay_ready; the payload is the page's own label as a JSON string.
void on_overlay_ready(shell::App& app, const std::string& payload);

}  // namespace tw::overlay
