// Who hears a page event. Pure bookkeeping: the App turns the result into deliveries.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw::shell {

struct PageListener {
  std::string window;  // the window whose page registered it
  std::uint64_t id = 0;
  std::string event;
  std::optional<std::string> target;  // none: hears sends to every label
};

struct Delivery {
  std::string window;
  std::vector<std::uint64_t> listener_ids;
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

struct Route {
  std::vector<Delivery> pages;  // ordered by window label
  bool native = false;          // a native listener of that name exists
};

class EventRouter {
 public:
  void add_page_listener(PageListener listener);
  void remove_page_listener(const std::string& window, std::uint64_t id);
  void remove_window(const std::string& window);
  void add_native(const std::string& event);

  // A send to every window (label = none) or to one window label. A page emit routes like a
  // send to every window.
  Route route(const std::optional<std::string>& label, const std::string& event) const;

 private:
  mutable std::mutex mu_;
  std::vector<PageListener> listeners_;
  std::set<std::string> native_;
};

}  // namespace tw::shell
