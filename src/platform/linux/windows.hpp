// The program's windows on the desktop: the registry that maps labels to windows and the plain
// window operations behind `Windows`, the page host behind `PageHost`.
//
// Owner: the platform (made once by make_platform, never destroyed). Threads: the main thread,
// but for `deliver` (any thread: PageEvents), `raise_to_top` (any thread: StackIds),
// `scale_factor` (any thread) and the pointer thread's use of the CarrySlot; everything that
// crosses threads is in `ThreadHandover` (handover.hpp).
//
// The units, each at the top of its own file:
//   windows.cpp          this registry: making, showing, moving and closing windows, focus,
//                        compositing, raising, the spotlight's placement, window events
//   page_views.cpp       the web context, the app page scheme, the views and their web process,
//                        reloading pages whose process ended
//   page_bridge.cpp      the pages' messages and the batched delivery of events to them
//   overlay_window.cpp   one overlay window following the pointer (overlay_frames.cpp: the
//                        frames its view draws and the picture held across a resize)
//   handover.cpp         what crosses threads
#pragma once

#include "platform/linux/handover.hpp"
#include "platform/linux/overlay_window.hpp"
#include "platform/linux/page_bridge.hpp"
#include "platform/linux/page_views.hpp"
#include "platform/linux/spotlight.hpp"
#include "platform/platform.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tw::platform::linux_impl {

class LinuxWindows;

// One window of the program with its web view. Main thread.
struct Win {
  LinuxWindows* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::string key;             // the bridge key only this window's page holds
  bool want_visible = false;   // shown by request; an overlay waits while compositing is off
  bool focused = false;        // holds the X input focus
  std::string uri;             // the page it shows
  bool shares_process = false;  // made related to another view, whose web process it uses
  bool ended = false;           // its web process ended; not yet reloaded
  std::unique_ptr<OverlayWindow> overlay;  // an overlay's own state; none on other windows
};

class LinuxWindows final : public Windows, public PageHost, private OverlayHost {
 public:
  LinuxWindows(MainLoop& loop, bool have_display);
  Result<> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  std::vector<std::string> labels() const override;
  Result<> show(const std::string& label) override;
  Result<> hide(const std::string& label) override;
  Result<> unminimize(const std::string& label) override;
  Result<> focus(const std::string& label) override;
  Result<> set_position(const std::string& label, std::int32_t x, std::int32_t y) override;
  Result<> set_size(const std::string& label, std::int32_t width, std::int32_t height) override;
  Result<> set_click_through(const std::string& label) override;
  Result<> close(const std::string& label) override;
  bool is_visible(const std::string& label) const override;
  std::uint64_t native_id(const std::string& label) const override;
  void raise_to_top(std::uint64_t native_id) override;
  void set_default_icon(const WindowIcon& icon) override;
  void set_event_handler(std::function<void(WindowEvent&)> handler) override;
  bool overlays_can_show() const override;
  bool display_open() const override { return have_display_; }
  bool overlay_cursor_on_screen() const override;

  void set_sink(PageSink* sink) override { bridge_.set_sink(sink); }
  void deliver(const std::string& window, const std::string& event, const std::string& payload_json,
               std::vector<std::uint64_t> listener_ids) override {
    bridge_.deliver(window, event, payload_json, std::move(listener_ids));
  }

  // The integer factor GDK (and so WebKit) applies on this display; any thread.
  int scale_factor() const { return handover_.scale.load(); }
  // Where app pages come from: the embedded store unless replaced (tests serve their own).
  void set_page_source(PageViews::Source source) { views_.set_source(std::move(source)); }
  // The overlay window the pointer thread carries, if any.
  CarrySlot& carried() { return handover_.carry; }
  PageViews& views() { return views_; }
  PageBridge& bridge() { return bridge_; }

  // Main thread, for the other units.
  Win* find(const std::string& label) const;
  const std::map<std::string, Win*>& windows() const { return wins_; }
  void window_event(const std::string& label, WindowEventKind kind, bool* prevent);
  void window_event(WindowEvent& e) {
    if (handler_) handler_(e);
  }
  void sync_spotlight() override;

 private:
  friend struct WindowSignals;
  Result<> create_window(const WindowSpec& spec, const char* role);
  void forget(Win* win);
  void compositing_changed(bool composited);
  void focus_changed(unsigned long xid, bool in);

  // OverlayHost
  void overlays_shown_changed() override { window_event("", WindowEventKind::overlays_shown_changed, nullptr); }
  bool overlay_cursor_shown() const override { return overlay_cursor_on_screen(); }
  bool spot_follows(const Win* win) const override;
  void move_spotlight(double x, double y) override;
  bool page_busy(const std::string& label) override { return bridge_.busy(label); }
  ThreadHandover& handover() override { return handover_; }

  MainLoop& loop_;
  bool have_display_;
  ThreadHandover handover_;
  PageViews views_;
  PageBridge bridge_;
  std::map<std::string, Win*> wins_;
  std::function<void(WindowEvent&)> handler_;
  std::unique_ptr<Spotlight> spotlight_;  // made when first shown
  Win* spot_around_ = nullptr;             // the overlay whose cursor its hole follows, also while it fades out
};

}  // namespace tw::platform::linux_impl
