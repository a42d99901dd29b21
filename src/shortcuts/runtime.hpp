// The live state of the global shortcuts, shared with the tray menu and the state snapshot.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tw::shortcuts {

// One mutex guards every field. Lock order: this mutex before the global-shortcut service's own.
struct ShortcutRuntime {
  std::mutex mu;
  // Action id -> shortcut text ("" = unbound). After start-up it always holds the six actions.
  std::map<std::string, std::string> bindings;
  // Action id -> text the global-shortcut service holds right now. Empty while recording.
  std::map<std::string, std::string> registered;
  // "config", "emergency" or an action id -> user-facing message.
  std::map<std::string, std::string> errors;
  // The settings page is capturing a key combination.
  bool recording = false;
};

}  // namespace tw::shortcuts
