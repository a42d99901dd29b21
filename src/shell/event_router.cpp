/*
 * Keeps the page listeners and native event names under one mutex and turns a send into a Route:
 * for each window, the ids of its listeners that hear the event, plus whether a native listener of
 * that name exists.
 */
#include "shell/event_router.hpp"

#include <algorithm>

namespace tw::shell {

void EventRouter::add_page_listener(PageListener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void EventRouter::remove_page_listener(const std::string& window, std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const PageListener& l) { return l.window == window && l.id == id; });
}

void EventRouter::remove_window(const std::string& window) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const PageListener& l) { return l.window == window; });
}

void EventRouter::add_native(const std::string& event) {
  std::lock_guard lock(mu_);
  native_.insert(event);
}

Route EventRouter::route(const std::optional<std::string>& label, const std::string& event) const {
  std::lock_guard lock(mu_);
  Route r;
  r.native = native_.contains(event);
  // The map groups ids per window and sorts the windows by label, which gives Route.pages its
  // order; ids keep registration order.
  std::map<std::string, std::vector<std::uint64_t>> by_window;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    // A broadcast (no label) reaches every listener of the event; a targeted send reaches
    // listeners without a target and those whose target equals the label.
    bool hears = !label || !l.target || *l.target == *label;
    if (hears) by_window[l.window].push_back(l.id);
  }
  for (auto& [w, ids] : by_window) r.pages.push_back({w, std::move(ids)});
  return r;
}

}  // namespace tw::shell
