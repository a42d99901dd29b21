// The web views that show the app's pages: the web context and the app page scheme it serves,
// making a window's view with the page bridge in it (every view related to one living view, so
// all pages share one web process), and loading pages again after their process ended.
//
// Owner: LinuxWindows. Thread: the main thread; the scheme's pages are served there too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tw::platform::linux_impl {

class LinuxWindows;
struct Win;

inline constexpr const char* kAppOrigin = "app://tumblewisp/";
bool is_app_page(const char* uri);

class PageViews {
 public:
  using Source = std::function<std::optional<std::pair<std::string, std::string>>(std::string_view path)>;

  explicit PageViews(LinuxWindows& windows) : windows_(windows) {}
  // Sets up the context and the scheme (with a display only).
  void start();

  // Where app pages come from: the embedded store unless replaced (tests serve their own).
  void set_source(Source source) { source_ = std::move(source); }
  std::optional<std::pair<std::string, std::string>> page(std::string_view path) const;

  // The window's content manager with the bridge script for its page (label, role, key).
  void add_bridge(Win* win, const char* role);
  // The window's view, in the web process of the view it is related to (none: a new process).
  void make_view(Win* win, WebKitWebView* related);
  // A view whose page can be related to: any living one.
  WebKitWebView* any_view() const;
  // The app page at this path, as a URI.
  static std::string page_uri(std::string path);

  // The page's process ended: reported, and loaded again in one new process.
  void page_ended(Win* win, const char* reason);
  // The views that share a living view's process come back in it.
  void reload_waiting();

 private:
  void reload_ended();

  LinuxWindows& windows_;
  WebKitWebContext* context_ = nullptr;
  Source source_;
  unsigned ended_idle_ = 0;  // reports and reloads pages whose process ended
  std::string ended_reason_;
};

}  // namespace tw::platform::linux_impl
