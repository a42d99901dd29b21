// The page bridge's native side: the messages pages send (checked against their window's key,
// then handed to the core's PageSink, or to the window's OverlayWindow for an overlay's reports),
// and the delivery of events to the pages: queued from any thread in PageEvents (handover.hpp),
// drained on the main thread into one script call per window, the next once the page has taken
// the last. Positions for an overlay whose cursor is smoothed natively go to its OverlayWindow
// on the way.
//
// Owner: LinuxWindows. Threads: `deliver` from any thread (the pointer thread's positions go
// straight into a carried window's CarrySlot there); everything else on the main thread.
#pragma once

#include "platform/linux/handover.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tw::platform::linux_impl {

class LinuxWindows;
class PageViews;
struct Win;

// A string as a JavaScript string literal.
std::string js_string(const std::string& s);

class PageBridge {
 public:
  PageBridge(LinuxWindows& windows, PageViews& views, MainLoop& loop, ThreadHandover& handover)
      : windows_(windows), views_(views), loop_(loop), handover_(handover) {}

  void set_sink(PageSink* sink) { sink_ = sink; }
  // Any thread.
  void deliver(const std::string& window, const std::string& event, const std::string& payload_json,
               std::vector<std::uint64_t> listener_ids);

  // Main thread. The window's page is heard (its content manager's messages).
  static void listen(Win* win);
  void drain();
  // Whether events wait for the window's page (not counting a batch sent and not yet taken, nor
  // a position made for its smoothed cursor: whoever carries the window replaces that one).
  bool busy(const std::string& label);
  void forget(const std::string& label) { in_flight_.erase(label); }

 private:
  friend struct BridgeSignals;
  void on_page_message(Win* win, const std::string& text, std::unique_ptr<PageSink::Reply> reply);
  void on_batch_done(const std::string& label);

  LinuxWindows& windows_;
  PageViews& views_;
  MainLoop& loop_;
  ThreadHandover& handover_;
  PageSink* sink_ = nullptr;
  std::set<std::string> in_flight_;  // windows with a batch not yet taken
};

}  // namespace tw::platform::linux_impl
