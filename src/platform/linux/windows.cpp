// Windows with webviews, the app page scheme and the page bridge.
#include "base/uuid.hpp"
#include "platform/linux/bridge_js.hpp"
#include "platform/linux/internal.hpp"
#include "shell/page_store.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tw::platform::linux_impl {

namespace {

constexpr const char* kScheme = "app";
constexpr const char* kOrigin = "app://tumblewisp/";
constexpr const char* kBandSuffix = "-band";
// At the latest this long after its overlay's page loaded, the band's page loads.
constexpr guint kBandLoadMs = 2000;
// How long after the frame that draws the decorated cursor went to its window the real pointer
// may go: the compositing manager paints it within a frame or two.
constexpr guint kCursorPaintedMs = 120;
// The square a page's window takes around what it draws (the bridge script's own size).
constexpr int kSquare = 256;

// The bridge goes into the app's own pages only.
constexpr const char* kAppPages[] = {"app://tumblewisp/*", nullptr};

bool is_app_page(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

std::string js_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = static_cast<const LinuxWindows*>(data)->page(path ? path : "");
  if (!page) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto size = static_cast<gint64>(page->first.size());
  auto* body = new std::string(std::move(page->first));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, page->second.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers one page request; usable once, from any thread.
class BridgeReply final : public PageSink::Reply {
 public:
  BridgeReply(MainLoop& loop, WebKitScriptMessageReply* reply, JSCContext* ctx)
      : loop_(loop), reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~BridgeReply() override {
    if (reply_) finish("ethe command gave no answer");
  }
  void ok(const std::string& json) override { finish("o" + json); }
  void error(const std::string& text) override { finish("e" + text); }

 private:
  void finish(std::string text) {
    if (!reply_) return;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* ctx = ctx_;
    reply_ = nullptr;
    ctx_ = nullptr;
    auto send = [reply, ctx, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (loop_.on_main_thread()) {
      send();
    } else {
      loop_.post(send);
    }
  }

  MainLoop& loop_;
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// Grab and ungrab notifications (core or XInput 2, passive grabs included).
bool grab_mode(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab;
}

// Grab notifications leave the focus where it is, and so do moves within the window or of the
// pointer-root focus.
bool focus_really_changed(int mode, int detail) {
  bool across = detail == NotifyAncestor || detail == NotifyVirtual || detail == NotifyNonlinear ||
                detail == NotifyNonlinearVirtual;
  return !grab_mode(mode) && across;
}

}  // namespace

struct LinuxWindows::Win {
  LinuxWindows* owner = nullptr;
  std::string label;
  bool overlay = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::string key;  // the bridge key only this window's page holds
  bool want_visible = false;  // shown by request; an overlay waits while compositing is off
  bool focused = false;       // holds the X input focus
  // Overlays: the monitor in logical pixels, and where the window stands on it.
  ViewRect monitor;
  OverlayPlace place;
  guint wait_timer = 0;  // ends a move's wait for its frame
  // The decorated cursor, smoothed here once the page has said how; the timer steps it while it
  // has not caught up with the pointer.
  CursorGlide glide;
  guint glide_timer = 0;
  bool carried = false;  // handed to the thread that delivers positions (main thread's record)
  std::vector<std::uint64_t> cursor_ids;  // the page's listeners for positions
  bool cursor_listened = false;
  // The decorated cursor counts as on screen a moment after the frame drawing it went to the
  // window: the compositing manager still has to paint it.
  bool cursor_on_screen = false;
  guint cursor_timer = 0;
  // The picture shown before a resize, kept on screen until the page has drawn at the new size.
  cairo_surface_t* held = nullptr;
  guint held_timer = 0;
  cairo_t* drawing = nullptr;  // while a frame is being drawn: the window's buffer with it
  std::string uri;               // the page it shows
  bool shares_process = false;  // made related to another view, whose web process it uses
  bool ended = false;           // its web process ended; not yet reloaded
  // Overlays: the listeners to the window's configures other than `configured`, blocked while
  // `quiet`.
  gulong configured = 0;
  std::vector<gulong> quieted;
  bool quiet = false;
  guint quiet_idle = 0;
  // Overlays: the newest position of the decorated cursor (monitor-relative), and whether the
  // page wants the spotlight around it.
  double at_x = 0, at_y = 0;
  bool spot = false;
  // An overlay's selection band is drawn in a window of its own, stacked right below it: `band`
  // on the overlay, `band_of` on that window.
  Win* band = nullptr;
  Win* band_of = nullptr;
  // The band's page loads once its overlay's cursor is on screen (or a while after its overlay's
  // page loaded): loaded together, the two pages held the first cursor back by about 0.13 s.
  bool deferred = false;
  guint band_timer = 0;
};

// Signal trampolines; they reach the private members through friendship.
struct WindowsCallbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    char* text = jsc_value_to_string(value);
    std::string msg = text ? text : "";
    g_free(text);
    win->owner->on_page_message(win, msg, new BridgeReply(win->owner->loop_, reply, jsc_value_get_context(value)));
    return TRUE;
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    bool prevent = false;
    win->owner->window_event(win->label, WindowEventKind::close_requested, &prevent);
    return prevent ? TRUE : FALSE;
  }
  // GTK takes every activation of a key grab (ours, the window manager's bindings, another
  // client's active grab) for a focus change although the X focus stays where it is: the page
  // would see a blur and end what it was doing (a shortcut being recorded). Only the X events'
  // mode tells them apart, so grab notifications never reach GTK. A change while grabbed is then
  // handed on as an ordinary one: GTK ignores it, expecting the ungrab to tell, which now it
  // never does.
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* e = static_cast<XEvent*>(xevent);
    ::Window window = 0;
    int* mode = nullptr;
    int detail = 0;
    bool in = false;
    if (e->type == FocusIn || e->type == FocusOut) {
      window = e->xfocus.window;
      mode = &e->xfocus.mode;
      detail = e->xfocus.detail;
      in = e->type == FocusIn;
    } else if (e->type == GenericEvent && e->xcookie.data &&
               (e->xcookie.evtype == XI_FocusIn || e->xcookie.evtype == XI_FocusOut)) {
      auto* f = static_cast<XIFocusInEvent*>(e->xcookie.data);
      window = f->event;
      mode = &f->mode;
      detail = f->detail;
      in = e->xcookie.evtype == XI_FocusIn;
    } else {
      return GDK_FILTER_CONTINUE;
    }
    if (focus_really_changed(*mode, detail)) static_cast<LinuxWindows*>(data)->focus_changed(window, in);
    if (grab_mode(*mode)) return GDK_FILTER_REMOVE;
    if (*mode == NotifyWhileGrabbed) *mode = NotifyNormal;
    return GDK_FILTER_CONTINUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    std::string label = win->label;
    LinuxWindows* owner = win->owner;
    owner->forget(win);
    owner->window_event(label, WindowEventKind::destroyed, nullptr);
  }
  // After the view painted its frame into the window's buffer and before the buffer reaches the
  // screen: the frame that draws the page's new shift moves the window with it.
  static void on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    const int column = gtk_widget_get_allocated_width(view) - 1;
    if (win->held) {
      // A resized view draws nothing until the page has drawn at the new size (its number sits
      // in the new last column): until then the picture from before the resize stays.
      const std::uint32_t pixel = cairo_in_clip(cr, column + 0.5, 0.5) ? read_pixel(cr, column) : 0;
      if ((pixel >> 24) != 0xff) {
        // A view that grew may still put up frames drawn at its old size (their number in the
        // old last column): they show where they are drawn for, unless a move waits for them,
        // and the newest stays as the picture to fall back on.
        double sx = 1, sy = 1;  // the held picture has the window's scale; columns are logical
        cairo_surface_get_device_scale(win->held, &sx, &sy);
        const int old_column = static_cast<int>(cairo_image_surface_get_width(win->held) / sx) - 1;
        if (old_column < column && cairo_in_clip(cr, old_column + 0.5, 0.5)) {
          const std::uint32_t old = read_pixel(cr, old_column);
          if ((old >> 24) == 0xff && !win->place.awaits(old & 0xffffff)) {
            clear_column(cr, old_column);
            win->owner->keep_picture(win, cr);
            return;
          }
        }
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, win->held, 0, 0);
        cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(win->held), cairo_image_surface_get_height(win->held));
        cairo_fill(cr);
        cairo_restore(cr);
        clear_column(cr, column);
        return;
      }
      win->owner->release_held(win);
    }
    if (!cairo_in_clip(cr, column + 0.5, 0.5)) return;
    // Reading the number back costs a round trip to the X server: only while it decides something.
    const bool read = win->place.wants_stamps();
    const std::uint32_t pixel = read ? read_pixel(cr, column) : 0;
    clear_column(cr, column);
    if (!read || (pixel >> 24) != 0xff) return;
    win->drawing = cr;
    win->owner->apply(win, win->place.drawn(pixel & 0xffffff));
    win->drawing = nullptr;
  }
  static std::uint32_t read_pixel(cairo_t* cr, int column) {
    double x = column + 0.5, y = 0.5;
    cairo_user_to_device(cr, &x, &y);
    cairo_surface_t* target = cairo_get_target(cr);
    // Device space is in logical pixels on a scaled display; the surface's pixels are physical.
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(target, &sx, &sy);
    cairo_rectangle_int_t at{static_cast<int>(std::floor(x * sx)), static_cast<int>(std::floor(y * sy)), 1, 1};
    cairo_surface_t* image = cairo_surface_map_to_image(target, &at);
    std::uint32_t pixel = 0;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
      cairo_surface_flush(image);
      pixel = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image));
    }
    cairo_surface_unmap_image(target, image);
    return pixel;
  }
  // The number is for us, never for the screen.
  static void clear_column(cairo_t* cr, int column) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, column, 0, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  static gboolean on_held_timeout(gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->held_timer = 0;
    win->owner->release_held(win);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_band_timeout(gpointer data) {
    auto* over = static_cast<LinuxWindows::Win*>(data);
    over->band_timer = 0;
    over->owner->load_band(over);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_wait_timeout(gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->wait_timer = 0;
    // The page's frame never came (its process is gone or stalled): the window goes where the
    // page last asked.
    win->owner->apply(win, win->place.timeout());
    return G_SOURCE_REMOVE;
  }
  static gboolean on_glide_tick(gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->glide_timer = 0;
    win->owner->glide_tick(win);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_cursor_painted(gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->cursor_timer = 0;
    if (win->place.cursor_drawn() && !win->cursor_on_screen) {
      win->cursor_on_screen = true;
      win->owner->load_band(win);
      win->owner->window_event("", WindowEventKind::overlays_shown_changed, nullptr);
    }
    return G_SOURCE_REMOVE;
  }
  // The listeners hear this configure first (one connected after this handler too): they are
  // quieted once it has been handled.
  static gboolean on_configured(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    if (!win->quiet && !win->quiet_idle) win->quiet_idle = g_idle_add(on_quiet_idle, win);
    return FALSE;
  }
  static gboolean on_quiet_idle(gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->quiet_idle = 0;
    if (!win->quiet) win->owner->quiet_view_configures(win);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_map_changed(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->owner->take_back(win);
    win->owner->apply(win, win->place.visible(event->type == GDK_MAP));
    win->owner->sync_spotlight();
    return FALSE;
  }
  static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was terminated";
    auto* win = static_cast<LinuxWindows::Win*>(data);
    win->owner->page_ended(win, why);
  }
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    if (u.starts_with(kOrigin) || u.starts_with("about:")) return FALSE;
    webkit_policy_decision_ignore(decision);  // app windows show only the app's own pages
    return TRUE;
  }
  static void on_composited_changed(GdkScreen* screen, gpointer data) {
    static_cast<LinuxWindows*>(data)->compositing_changed(gdk_screen_is_composited(screen));
  }
  static void on_batch_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* ctx = static_cast<std::pair<LinuxWindows*, std::string>*>(data);
    (void)result;  // errors (page not loaded, window gone) lose the events, as a send to no page does
    ctx->first->on_batch_done(ctx->second);
    delete ctx;
  }
};

LinuxWindows::LinuxWindows(MainLoop& loop, bool have_display) : loop_(loop), have_display_(have_display) {
  if (!have_display_) return;
  scale_ = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  context_ = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(WindowsCallbacks::on_composited_changed),
                   this);
  gdk_window_add_filter(nullptr, WindowsCallbacks::on_x_event, this);
}

void LinuxWindows::focus_changed(unsigned long xid, bool in) {
  for (auto& [label, w] : wins_) {
    GdkWindow* gdkwin = gtk_widget_get_realized(w->window) ? gtk_widget_get_window(w->window) : nullptr;
    if (!gdkwin || gdk_x11_window_get_xid(gdkwin) != xid || w->focused == in) continue;
    w->focused = in;
    // Handlers may touch windows and grabs: not from inside GDK's event translation.
    loop_.post([this, label = label, in] {
      window_event(label, in ? WindowEventKind::focus_gained : WindowEventKind::focus_lost, nullptr);
    });
    return;
  }
}

// Without a compositing manager a transparent window shows black over the whole monitor, so
// overlays step aside until compositing is back.
void LinuxWindows::compositing_changed(bool composited) {
  for (auto& [label, w] : wins_) {
    if (!w->overlay) continue;
    if (!composited) {
      gtk_widget_hide(w->window);
    } else if (w->want_visible) {
      gtk_widget_show(w->window);
    }
  }
  for (auto& [label, w] : wins_) stack_band(w);
  sync_spotlight();
  window_event("", WindowEventKind::overlays_shown_changed, nullptr);
}

bool LinuxWindows::overlays_can_show() const {
  return have_display_ && gdk_screen_is_composited(gdk_screen_get_default());
}

std::optional<std::pair<std::string, std::string>> LinuxWindows::page(std::string_view path) const {
  if (page_source_) return page_source_(path);
  auto served = tw::shell::serve_page(path);
  if (!served) return std::nullopt;
  return std::make_pair(std::move(served->body), std::move(served->mime));
}

LinuxWindows::Win* LinuxWindows::find(const std::string& label) const {
  auto it = wins_.find(label);
  return it == wins_.end() ? nullptr : it->second;
}

// The selection band stays put while the pointer moves on: drawn by the overlay's own page it
// would make the window cover both, and the page would then draw every move of the cursor in a
// wide window instead of the window following the pointer. So a second page in the same web
// process draws the band in a window of its own right below the overlay, and the overlay's page
// leaves the band out. Should that window fail, the overlay's page draws the band as before.
Result<> LinuxWindows::create(const WindowSpec& spec) {
  if (!spec.overlay || !spec.band_window) return create_window(spec, "");
  if (auto made = create_window(spec, "cursor"); !made) return made;
  WindowSpec band = spec;
  band.label = spec.label + kBandSuffix;
  band.band_window = false;
  if (!create_window(band, "band")) {
    (void)close(spec.label);
    return create_window(spec, "");
  }
  Win* over = find(spec.label);
  Win* below = find(band.label);
  over->band = below;
  below->band_of = over;
  {
    std::lock_guard lock(overlay_xids_mu_);
    band_xids_[overlay_xids_[spec.label]] = overlay_xids_[band.label];
  }
  stack_band(over);
  return {};
}

void LinuxWindows::load_band(Win* over) {
  if (over->band_timer) g_source_remove(over->band_timer);
  over->band_timer = 0;
  Win* band = over->band;
  if (!band || !band->deferred) return;
  band->deferred = false;
  webkit_web_view_load_uri(band->view, band->uri.c_str());
}

// Showing a window raises it: the band's goes back right below its overlay's.
void LinuxWindows::stack_band(Win* over) {
  if (!over->band || !gtk_widget_get_realized(over->window) || !gtk_widget_get_realized(over->band->window)) return;
  gdk_window_restack(gtk_widget_get_window(over->band->window), gtk_widget_get_window(over->window), FALSE);
}

Result<> LinuxWindows::create_window(const WindowSpec& spec, const char* role) {
  if (!have_display_) return std::unexpected("no display: cannot create window " + spec.label);
  if (find(spec.label)) return std::unexpected("a window labelled " + spec.label + " already exists");
  scale_ = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  int scale = scale_;

  GtkWidget* window = gtk_window_new(spec.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  if (spec.overlay) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual == nullptr) {
      gtk_widget_destroy(window);
      return std::unexpected("the display has no visual with an alpha channel, so an overlay cannot be transparent");
    }
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    const ViewRect first = first_place(std::max(1, spec.width / scale), std::max(1, spec.height / scale));
    gtk_widget_set_size_request(window, first.w + 1, first.h);
    gtk_window_set_default_size(GTK_WINDOW(window), first.w + 1, first.h);
    gtk_window_move(GTK_WINDOW(window), spec.x / scale, spec.y / scale);
  } else {
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    if (spec.center) {
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    } else {
      gtk_window_move(GTK_WINDOW(window), spec.x, spec.y);
    }
  }

  auto* win = new Win{this, spec.label, spec.overlay, window, nullptr, nullptr};
  if (spec.overlay) {
    win->monitor = {spec.x / scale, spec.y / scale, std::max(1, spec.width / scale), std::max(1, spec.height / scale)};
    (void)fresh_page(win);
  }
  win->ucm = webkit_user_content_manager_new();
  win->key = base::random_alnum(32);
  std::string script = kBridgeScript;
  script.replace(script.find("__TW_LABEL__"), 12, js_string(spec.label));
  script.replace(script.find("__TW_ROLE__"), 11, js_string(role));
  script.replace(script.find("__TW_KEY__"), 10, js_string(win->key));
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
  webkit_user_content_manager_add_script(win->ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(win->ucm, "script-message-with-reply-received::tw", G_CALLBACK(WindowsCallbacks::on_message), win);
  webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm, "tw", nullptr);

  // Views related to a living one share its web process.
  WebKitWebView* related = nullptr;
  for (auto& [label, other] : wins_) {
    if (other->view) {
      related = other->view;
      break;
    }
  }
  win->shares_process = related != nullptr;
  make_view(win, related);
  if (spec.overlay) {
    g_signal_connect(window, "map-event", G_CALLBACK(WindowsCallbacks::on_map_changed), win);
    g_signal_connect(window, "unmap-event", G_CALLBACK(WindowsCallbacks::on_map_changed), win);
    win->configured = g_signal_connect(window, "configure-event", G_CALLBACK(WindowsCallbacks::on_configured), win);
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(WindowsCallbacks::on_delete), win);
  g_signal_connect(window, "destroy", G_CALLBACK(WindowsCallbacks::on_destroy), win);

  gtk_widget_realize(window);
  GdkWindow* gdkwin = gtk_widget_get_window(window);
  wins_[spec.label] = win;
  if (spec.overlay) {
    {
      std::lock_guard lock(overlay_xids_mu_);
      overlay_xids_[spec.label] = gdk_x11_window_get_xid(gdkwin);
    }
    (void)set_click_through(spec.label);
  } else {
    unsigned functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (spec.resizable) functions |= GDK_FUNC_RESIZE;
    if (spec.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (spec.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdkwin, static_cast<GdkWMFunction>(functions));
  }

  std::string url = spec.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  win->uri = std::string(kOrigin) + url;
  win->deferred = std::string_view(role) == "band";
  if (!win->deferred) webkit_web_view_load_uri(win->view, win->uri.c_str());
  win->want_visible = spec.visible;
  // Without compositing an overlay is made but not mapped; compositing_changed shows it.
  if (spec.visible && (!spec.overlay || overlays_can_show())) gtk_widget_show(window);
  return {};
}

void LinuxWindows::make_view(Win* win, WebKitWebView* related) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  GObject* obj = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 win->ucm, "settings", settings, nullptr))
                         : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                 win->ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  win->view = WEBKIT_WEB_VIEW(obj);  // our reference to the content manager lasts until forget()
  // The new view hears the next configure.
  quiet_view_configures(win, false);
  if (win->overlay) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win->view, &clear);
    g_signal_connect_after(win->view, "draw", G_CALLBACK(WindowsCallbacks::on_view_drawn), win);
  }
  g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(WindowsCallbacks::on_crash), win);
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(WindowsCallbacks::on_policy), nullptr);
  gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
  gtk_widget_show(GTK_WIDGET(win->view));
}

bool LinuxWindows::exists(const std::string& label) const { return find(label) != nullptr; }

std::vector<std::string> LinuxWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, win] : wins_) {
    if (!win->band_of) out.push_back(label);
  }
  return out;
}

namespace {
std::unexpected<std::string> no_window(const std::string& label) {
  return std::unexpected("no window labelled " + label);
}
}  // namespace

Result<> LinuxWindows::show(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  w->want_visible = true;
  if (w->band) w->band->want_visible = true;
  if (w->overlay && !overlays_can_show()) {
    return std::unexpected("no compositing manager is running, so the overlay stays hidden until one runs");
  }
  if (w->band) gtk_widget_show(w->band->window);
  gtk_widget_show(w->window);
  stack_band(w);
  return {};
}

Result<> LinuxWindows::hide(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  w->want_visible = false;
  gtk_widget_hide(w->window);
  if (w->band) {
    w->band->want_visible = false;
    gtk_widget_hide(w->band->window);
  }
  return {};
}

Result<> LinuxWindows::unminimize(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<> LinuxWindows::focus(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  if (w->overlay) return std::unexpected("overlay windows never take the focus");
  GdkWindow* gdkwin = gtk_widget_get_window(w->window);
  // A server time stamp, so the window manager does not take this for focus stealing.
  guint32 when = gdkwin ? gdk_x11_get_server_time(gdkwin) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(w->window), when);
  return {};
}

// The web view looks up its toplevel's monitor on every ConfigureNotify: two round trips to the
// server for each step of a window that follows the pointer. An overlay stays on its monitor, so
// the other listeners to its configures hear only the first one after it was made, after its view
// was made again or its monitor changed.
void LinuxWindows::quiet_view_configures(Win* win, bool quiet) {
  // A view made again took its old listeners with it.
  for (gulong id : win->quieted) {
    if (g_signal_handler_is_connected(win->window, id)) g_signal_handler_unblock(win->window, id);
  }
  win->quieted.clear();
  win->quiet = quiet;
  if (!quiet) return;
  const guint signal = g_signal_lookup("configure-event", GTK_TYPE_WIDGET);
  const auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  g_signal_handler_block(win->window, win->configured);
  while (gulong id = g_signal_handler_find(win->window, unblocked, signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(win->window, id);
    win->quieted.push_back(id);
  }
  g_signal_handler_unblock(win->window, win->configured);
}

Result<> LinuxWindows::set_position(const std::string& label, std::int32_t x, std::int32_t y) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  if (w->band) (void)set_position(w->band->label, x, y);
  if (w->overlay) {
    int s = scale_.load();
    if (w->monitor.x != x / s || w->monitor.y != y / s) quiet_view_configures(w, false);
    w->monitor.x = x / s;
    w->monitor.y = y / s;
    move_overlay(w, w->place.shown());
    if (w->spot) sync_spotlight();
    return {};
  }
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

Result<> LinuxWindows::set_size(const std::string& label, std::int32_t width, std::int32_t height) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  if (w->band) (void)set_size(w->band->label, width, height);
  if (w->overlay) {
    int s = scale_.load();
    ViewRect& m = w->monitor;
    const int mw = std::max(1, width / s), mh = std::max(1, height / s);
    // The monitor's size again is no change: the window keeps the part its page asked for (a
    // fresh page's square, not blank frames of the whole monitor while the page loads).
    if (mw == m.w && mh == m.h) return {};
    m.w = mw;
    m.h = mh;
    // The page is told the new size with its next events and fits the window again.
    apply(w, w->place.resized(m.w, m.h));
    if (w->spot) sync_spotlight();
    return {};
  }
  gtk_window_resize(GTK_WINDOW(w->window), std::max(1, width), std::max(1, height));
  return {};
}

Result<> LinuxWindows::set_click_through(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(w->window, none);
  cairo_region_destroy(none);
  return {};
}

Result<> LinuxWindows::close(const std::string& label) {
  Win* w = find(label);
  if (!w) return no_window(label);
  take_back(w);
  if (w->band) gtk_widget_destroy(w->band->window);
  gtk_widget_destroy(w->window);
  return {};
}

bool LinuxWindows::is_visible(const std::string& label) const {
  Win* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

std::uint64_t LinuxWindows::native_id(const std::string& label) const {
  Win* w = find(label);
  if (!w) return 0;
  GdkWindow* gdkwin = gtk_widget_get_window(w->window);
  return gdkwin ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdkwin)) : 0;
}

namespace {

// Whether wins (bottom to top) are out of their order, or a shown window other than ours is
// stacked above any of them (or one of them is not a child of the root, where the stacking cannot
// be told). One look at the stacking serves them all, and each other window above them is asked
// about once: the hidden windows a toolkit keeps above the overlays cost a round trip each.
bool covered(Display* dpy, const std::vector<::Window>& wins, const std::vector<::Window>& ours) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return true;
  std::size_t found = 0;
  bool above = false;
  for (unsigned i = 0; i < n && !above; ++i) {  // bottom to top
    if (auto it = std::ranges::find(wins, children[i]); it != wins.end()) {
      above = it != wins.begin() + static_cast<std::ptrdiff_t>(found);
      ++found;
    } else if (found > 0 && std::ranges::find(ours, children[i]) == ours.end()) {
      XWindowAttributes wa;
      above = XGetWindowAttributes(dpy, children[i], &wa) && wa.map_state == IsViewable && wa.c_class == InputOutput;
    }
  }
  if (children) XFree(children);
  return above || found < wins.size();
}

}  // namespace

// Every restack makes the compositor repaint what the overlays cover, so an overlay is raised
// only when another window is above it; raised in turn, the overlays keep their order.
void LinuxWindows::raise_to_top(std::uint64_t native_id) {
  if (native_id == 0) return;
  Display* dpy = thread_display();
  if (!dpy) return;
  std::vector<::Window> ours;
  ::Window band = 0;
  {
    std::lock_guard lock(overlay_xids_mu_);
    for (const auto& [label, xid] : overlay_xids_) ours.push_back(static_cast<::Window>(xid));
    if (auto it = band_xids_.find(native_id); it != band_xids_.end()) band = static_cast<::Window>(it->second);
  }
  // The overlay's band window stays right below it, and the spotlight below them, above every
  // other window.
  const auto spot = static_cast<::Window>(spot_xid_.load());
  std::vector<::Window> wins;
  for (::Window w : {spot, band, static_cast<::Window>(native_id)}) {
    if (w != 0) wins.push_back(w);
  }
  if (!covered(dpy, wins, ours)) return;
  XRaiseWindow(dpy, static_cast<::Window>(native_id));
  ::Window above = static_cast<::Window>(native_id);
  for (::Window w : {band, spot}) {
    if (w == 0) continue;
    XWindowChanges below{};
    below.sibling = above;
    below.stack_mode = Below;
    XConfigureWindow(dpy, w, CWSibling | CWStackMode, &below);
    above = w;
  }
  XFlush(dpy);
}

void LinuxWindows::set_default_icon(const WindowIcon& icon) {
  if (!have_display_ || icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

void LinuxWindows::set_event_handler(std::function<void(WindowEvent&)> handler) { handler_ = std::move(handler); }

void LinuxWindows::window_event(const std::string& label, WindowEventKind kind, bool* prevent) {
  if (!handler_) return;
  WindowEvent ev{kind, label, prevent};
  handler_(ev);
}

void LinuxWindows::forget(Win* win) {
  if (carrying_.load(std::memory_order_acquire)) {
    std::lock_guard lock(carry_mu_);
    if (carry_ && carry_->win == win) {
      carry_.reset();
      carrying_.store(false, std::memory_order_release);
    }
  }
  if (win->wait_timer) g_source_remove(win->wait_timer);
  if (win->glide_timer) g_source_remove(win->glide_timer);
  if (win->cursor_timer) g_source_remove(win->cursor_timer);
  if (win->held_timer) g_source_remove(win->held_timer);
  if (win->quiet_idle) g_source_remove(win->quiet_idle);
  if (win->band_timer) g_source_remove(win->band_timer);
  if (win->held) cairo_surface_destroy(win->held);
  // A view made related to this one can no longer share its process.
  if (!win->shares_process) reload_waiting();
  g_signal_handlers_disconnect_by_data(win->ucm, win);
  g_object_unref(win->ucm);
  if (win->band) win->band->band_of = nullptr;
  if (win->band_of) win->band_of->band = nullptr;
  {
    std::lock_guard lock(overlay_xids_mu_);
    if (auto it = overlay_xids_.find(win->label); it != overlay_xids_.end()) {
      band_xids_.erase(it->second);
      overlay_xids_.erase(it);
    }
  }
  if (spot_around_ == win) spot_around_ = nullptr;
  wins_.erase(win->label);
  in_flight_.erase(win->label);
  delete win;
  sync_spotlight();
}

// ---------------------------------------------------------------- page bridge

void LinuxWindows::set_sink(PageSink* sink) { sink_ = sink; }

void LinuxWindows::on_page_message(Win* win, const std::string& text, void* reply_ptr) {
  take_back(win);
  std::unique_ptr<PageSink::Reply> reply(static_cast<PageSink::Reply*>(reply_ptr));
  nlohmann::json m;
  try {
    m = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    reply->error("malformed bridge message");
    return;
  }
  auto str = [&](const char* key) -> std::string {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A frame of another origin reaches the channel too, but not the key of the window's page.
  if (!is_app_page(webkit_web_view_get_uri(win->view)) || str("s") != win->key) {
    reply->error("not a page of this program");
    return;
  }
  std::string kind = str("k");
  const std::string& label = win->label;  // from the view that sent it, never from page data
  if (!sink_) {
    reply->error("the program is not ready");
    return;
  }
  if (kind == "view") {
    constexpr int kBad = std::numeric_limits<int>::min();
    auto num = [&](const char* key) {
      auto it = m.find(key);
      if (it == m.end() || !it->is_number()) return kBad;
      const double v = it->get<double>();
      return std::abs(v) < 1e8 ? static_cast<int>(std::lround(v)) : kBad;
    };
    auto f = m.find("follow");
    const bool follow = f != m.end() && f->is_boolean() && f->get<bool>();
    ViewRect want{num("x"), num("y"), num("w"), num("h")};
    const int stamp = num("stamp");
    // A square centred on the pointer may reach past the monitor's edges, by less than itself.
    const int min_x = -want.w, min_y = -want.h;
    if (!win->overlay || (f != m.end() && !f->is_boolean()) || want.x < min_x || want.y < min_y || want.x > win->monitor.w || want.y > win->monitor.h ||
        want.w < 1 || want.h < 1 || stamp < 0) {
      reply->error("malformed view request");
      return;
    }
    std::optional<FollowRule> rule;
    if (follow) {
      // The corner's offset from the pointer; a square centred on it unless said.
      rule = FollowRule{m.contains("ox") ? num("ox") : want.w / 2, m.contains("oy") ? num("oy") : want.h / 2};
      if (rule->ox < 0 || rule->ox > want.w || rule->oy < 0 || rule->oy > want.h) {
        reply->error("malformed view request");
        return;
      }
    }
    apply(win, win->place.request(want, static_cast<std::uint32_t>(stamp), rule));
    reply->ok("null");
    return;
  }
  if (kind == "cursor") {
    auto shown = m.find("shown");
    auto stamp = m.find("stamp");
    if (!win->overlay || shown == m.end() || !shown->is_boolean() || stamp == m.end() || !stamp->is_number_unsigned()) {
      reply->error("malformed cursor report");
      return;
    }
    apply(win, win->place.cursor(shown->get<bool>(), static_cast<std::uint32_t>(stamp->get<std::uint64_t>() & 0xffffff)));
    reply->ok("null");
    return;
  }
  if (kind == "spotlight") {
    auto on = m.find("on");
    if (!win->overlay || on == m.end() || !on->is_boolean()) {
      reply->error("malformed spotlight report");
      return;
    }
    win->spot = on->get<bool>();
    sync_spotlight();
    reply->ok("null");
    return;
  }
  if (kind == "motion") {
    auto lerp = m.find("lerp");
    auto still = m.find("still");
    if (!win->overlay || lerp == m.end() || !lerp->is_number() || still == m.end() || !still->is_boolean() ||
        !std::isfinite(lerp->get<double>())) {
      reply->error("malformed motion report");
      return;
    }
    win->glide.page(lerp->get<double>(), still->get<bool>());
    reply->ok("null");
    // A page no longer still takes every position again from now on.
    post_position(win, g_get_monotonic_time() / 1000.0);
    return;
  }
  if (kind == "loaded") {
    if (win->overlay) {
      apply(win, fresh_page(win));
      win->glide.forget();
    }
    if (win->band && win->band->deferred && !win->band_timer) {
      win->band_timer = g_timeout_add(kBandLoadMs, WindowsCallbacks::on_band_timeout, win);
    }
    // The views that share this page's process come back in it.
    if (!win->shares_process) reload_waiting();
    sink_->page_loaded(label);
    reply->ok("null");
  } else if (kind == "listen" || kind == "unlisten") {
    auto id = m.find("id");
    if (id == m.end() || !id->is_number_unsigned()) {
      reply->error("malformed listener id");
      return;
    }
    Result<> done;
    if (kind == "listen") {
      std::optional<std::string> target;
      if (auto t = m.find("target"); t != m.end() && t->is_string()) target = t->get<std::string>();
      done = sink_->page_listen(label, id->get<std::uint64_t>(), str("event"), target);
    } else {
      sink_->page_unlisten(label, id->get<std::uint64_t>());
    }
    if (done) reply->ok("null");
    else reply->error(done.error());
  } else if (kind == "emit") {
    if (auto done = sink_->page_emit(label, str("event"), str("payload")); done) reply->ok("null");
    else reply->error(done.error());
  } else if (kind == "invoke") {
    sink_->page_invoke(label, str("cmd"), str("args"), std::move(reply));
  } else {
    reply->error("unknown bridge message");
  }
}

void LinuxWindows::deliver(const std::string& window, const std::string& event, const std::string& payload_json,
                           std::vector<std::uint64_t> listener_ids) {
  if (event == "qlo:cursor" && carry_position(window, payload_json)) return;
  std::lock_guard lock(queue_mu_);
  if (event == "qlo:cursor") {
    // The page only ever needs the newest position: one it has not taken yet is replaced.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->event == event && it->window == window && it->made == CursorGlide::Send::nothing) {
        queue_.erase(it);
        break;
      }
    }
  }
  queue_.push_back(Pending{window, event, payload_json, std::move(listener_ids)});
  if (!drain_posted_) {
    drain_posted_ = true;
    loop_.post([this] { drain(); });
  }
}

namespace {
std::optional<std::pair<double, double>> point_of(const std::string& payload) {
  auto xy = nlohmann::json::parse(payload, nullptr, false);
  if (!xy.is_object()) return std::nullopt;
  auto x = xy.find("x"), y = xy.find("y");
  if (x == xy.end() || y == xy.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return std::make_pair(x->get<double>(), y->get<double>());
}
}  // namespace

void LinuxWindows::drain() {
  if (carrying_.load(std::memory_order_acquire)) {
    Win* held_back = nullptr;
    {
      std::lock_guard carry_lock(carry_mu_);
      std::lock_guard lock(queue_mu_);
      if (carry_ && (carry_->returning ||
                     std::ranges::any_of(queue_, [&](const Pending& p) { return p.window == carry_->label; }))) {
        held_back = carry_->win;
      }
    }
    if (held_back) take_back(held_back);
  }
  const double now = g_get_monotonic_time() / 1000.0;
  std::vector<Pending> take;
  std::vector<std::pair<std::string, std::string>> positions;  // for overlays that follow the pointer
  // Pointer positions (or leaves: no position) for overlays whose cursor is smoothed here, in order.
  std::vector<std::pair<std::string, std::optional<std::string>>> targets;
  {
    std::lock_guard lock(queue_mu_);
    drain_posted_ = false;
    for (auto it = queue_.begin(); it != queue_.end();) {
      Win* w = it->made != CursorGlide::Send::nothing ? nullptr : find(it->window);
      if (w && w->overlay && w->glide.enabled() && (it->event == "qlo:cursor" || it->event == "qlo:leave")) {
        if (it->event == "qlo:leave") {
          targets.emplace_back(it->window, std::nullopt);
        } else {
          w->cursor_ids = std::move(it->ids);
          w->cursor_listened = true;
          targets.emplace_back(it->window, std::move(it->payload));
          it = queue_.erase(it);
          continue;
        }
      } else if (w && w->overlay && it->event == "qlo:cursor" && (w->place.following() || w->place.waiting())) {
        positions.emplace_back(it->window, it->payload);
      }
      ++it;
    }
  }
  // The smoothed cursor takes the new positions; a window that follows it moves with it.
  std::set<Win*> glided;
  for (auto& [label, payload] : targets) {
    Win* w = find(label);
    if (!w) continue;
    glided.insert(w);
    if (!payload) {
      w->glide.leave();
      continue;
    }
    auto p = point_of(*payload);
    if (!p) continue;
    w->glide.target(p->first, p->second, now);
    if (w->glide.step_due(now)) w->glide.step(now);
  }
  for (Win* w : glided) {
    if (w->glide.has()) pointer_at(w, w->glide.x(), w->glide.y());
  }
  {
    std::lock_guard lock(queue_mu_);
    for (auto& [label, w] : wins_) {
      if (w->overlay) queue_position(w, now);
    }
    for (Win* w : glided) arm_glide(w, false);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (in_flight_.contains(it->window)) {
        ++it;
      } else {
        take.push_back(std::move(*it));
        it = queue_.erase(it);
      }
    }
  }
  // An overlay that follows the pointer moves now, not when its page has taken the position.
  // (Outside the queue's lock: moving a window reports events, which are sent through it.)
  for (const auto& [label, payload] : positions) {
    Win* w = find(label);
    if (!w) continue;
    if (auto p = point_of(payload)) pointer_at(w, p->first, p->second);
  }
  // One script per window with its events in send order; the next waits until the page took it.
  std::vector<std::pair<std::string, std::string>> scripts;
  for (Pending& p : take) {
    if (!find(p.window)) continue;  // no such window: the send is lost
    auto it = std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.first == p.window; });
    if (it == scripts.end()) {
      std::string head = "(function(d){if(!d)return;";
      if (const Win* w = find(p.window); w->overlay) {
        head += "if(window.__twMonitor)window.__twMonitor(" + std::to_string(w->monitor.w) + "," +
                std::to_string(w->monitor.h) + ");";
      }
      scripts.emplace_back(p.window, std::move(head));
      it = scripts.end() - 1;
    }
    std::string& s = it->second;
    s += "d(" + js_string(p.event) + "," + js_string(p.payload) + ",[";
    for (std::size_t i = 0; i < p.ids.size(); ++i) {
      if (i) s += ',';
      s += std::to_string(p.ids[i]);
    }
    s += "]);";
  }
  for (auto& [label, script] : scripts) {
    script += "})(window.__twDeliver)";
    Win* w = find(label);
    in_flight_.insert(label);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, WindowsCallbacks::on_batch_done,
                                        new std::pair<LinuxWindows*, std::string>(this, label));
  }
  for (Win* w : glided) carry(w);
}

// Queues the position the page of an overlay whose cursor is smoothed here must see now, if any:
// before the first other event queued for it, replacing one not yet taken. With the queue's lock.
bool LinuxWindows::queue_position(Win* w, double now) {
  if (!w->glide.enabled() || !w->cursor_listened || w->carried) return false;
  auto first_other = [&] {
    return std::find_if(queue_.begin(), queue_.end(),
                        [&](const Pending& p) { return p.window == w->label && p.event != "qlo:cursor"; });
  };
  const bool before_event = first_other() != queue_.end();
  auto send = w->glide.due(now, w->place.following(), before_event);
  if (send == CursorGlide::Send::nothing) return false;
  auto made = std::find_if(queue_.begin(), queue_.end(), [&](const Pending& p) {
    return p.made != CursorGlide::Send::nothing && p.window == w->label;
  });
  if (made != queue_.end()) {
    // One not yet taken that moves the page stays one that does.
    if (made->made == CursorGlide::Send::plain) send = CursorGlide::Send::plain;
    queue_.erase(made);
  }
  nlohmann::json p{{"x", w->glide.target_x()}, {"y", w->glide.target_y()}, {"gx", w->glide.x()}, {"gy", w->glide.y()}};
  if (send == CursorGlide::Send::glide) p["glide"] = true;
  queue_.insert(first_other(), Pending{w->label, "qlo:cursor", p.dump(), w->cursor_ids, send});
  w->glide.sent(send);
  // The page says again whether it is still once it has taken the other event.
  if (before_event) w->glide.unstill();
  return true;
}

// Steps come with the positions as they arrive, at most one a frame; this timer steps the
// cursor on while it catches up with a pointer that stopped. Positions of a steady motion come
// 16 or 24 ms apart (the pointer is sampled every 8 ms): the first timed step waits two frames,
// or it would come between them and pin the cursor to the pointer for a frame.
void LinuxWindows::arm_glide(Win* w, bool timed) {
  if (w->glide_timer) g_source_remove(w->glide_timer);
  w->glide_timer = 0;
  if (!w->glide.settled()) {
    w->glide_timer = g_timeout_add(timed ? 17 : 34, WindowsCallbacks::on_glide_tick, w);
  } else if (w->glide.page_waits() && w->glide.enabled() && w->cursor_listened) {
    // The page is told where the cursor rests.
    const double now = g_get_monotonic_time() / 1000.0;
    w->glide_timer = g_timeout_add(static_cast<guint>(std::clamp(w->glide.rest_due() - now + 1, 1.0, 200.0)),
                                   WindowsCallbacks::on_glide_tick, w);
  }
}

void LinuxWindows::glide_tick(Win* w) {
  take_back(w);
  const double now = g_get_monotonic_time() / 1000.0;
  if (!w->glide.enabled() || !w->glide.has()) return;
  if (w->glide.step_due(now)) w->glide.step(now);
  pointer_at(w, w->glide.x(), w->glide.y());
  post_position(w, now);
  arm_glide(w, true);
}

// Queues what the page must see now and has it delivered.
void LinuxWindows::post_position(Win* w, double now) {
  {
    std::lock_guard lock(queue_mu_);
    if (!queue_position(w, now) || std::exchange(drain_posted_, true)) return;
  }
  loop_.post([this] { drain(); });
}

// A new position of an overlay's decorated cursor: a window that follows it moves, and so does
// the spotlight's hole around it.
void LinuxWindows::pointer_at(Win* w, double x, double y) {
  take_back(w);
  w->at_x = x;
  w->at_y = y;
  apply(w, w->place.pointer(x, y));
  if (spot_follows(w)) spotlight_->move(x, y);
}

// Whether the spotlight's hole follows this overlay's cursor: while it is shown around it and
// until it has faded out, or the cursor would walk into the shade.
bool LinuxWindows::spot_follows(const Win* w) const {
  return w == spot_around_ && spotlight_ && spotlight_->visible();
}

// Hands the window to the thread that delivers positions when it only carries the cursor: the
// page still, the window following it, nothing waiting on a frame, no spotlight around it, no
// event queued for the page.
void LinuxWindows::carry(Win* w) {
  if (!w->overlay || carrying_.load(std::memory_order_acquire) || !gtk_widget_get_mapped(w->window)) return;
  if (!w->glide.carried() || !w->place.following() || w->place.waiting() || w->place.wants_stamps()) return;
  if (w->spot || spot_follows(w) || w->held || w->wait_timer || w->cursor_timer) return;
  {
    std::lock_guard lock(queue_mu_);
    if (in_flight_.contains(w->label) ||
        std::ranges::any_of(queue_, [&](const Pending& p) { return p.window == w->label; })) {
      return;
    }
  }
  // Moves made elsewhere must not wake GTK.
  if (!gtk_hears_moves(w, false)) return;
  if (w->glide_timer) g_source_remove(w->glide_timer);
  w->glide_timer = 0;
  w->carried = true;
  std::lock_guard lock(carry_mu_);
  carry_ = Carry{w, w->label, GDK_WINDOW_XID(gtk_widget_get_window(w->window)),
                 w->monitor.x, w->monitor.y, scale_.load(),
                 w->glide, w->place, g_get_monotonic_time() / 1000.0 + 34,
                 false};
  carrying_.store(true, std::memory_order_release);
}

// Whether GTK's connection selects the window's structure events (its moves among them). Each
// change is a round trip on GTK's connection, before and after: moves sent on another connection
// before it reach the server before any of GDK's that follow, and GDK's before it before any of
// the other connection's that follow.
bool LinuxWindows::gtk_hears_moves(Win* w, bool on) {
  GdkWindow* gdkwin = gtk_widget_get_window(w->window);
  Display* gdpy = GDK_WINDOW_XDISPLAY(gdkwin);
  const ::Window xid = GDK_WINDOW_XID(gdkwin);
  XWindowAttributes a{};
  const bool known = XGetWindowAttributes(gdpy, xid, &a);
  if (known) {
    XSelectInput(gdpy, xid, on ? a.your_event_mask | StructureNotifyMask : a.your_event_mask & ~StructureNotifyMask);
  }
  XSync(gdpy, False);
  return known;
}

// Takes the window back on the main thread: its cursor and place as the carrying thread left
// them, GTK hearing its moves again, and GTK's idea of where it stands brought up to date.
void LinuxWindows::take_back(Win* w) {
  if (!w->carried) return;
  w->carried = false;
  std::optional<Carry> c;
  {
    std::lock_guard lock(carry_mu_);
    if (!carry_ || carry_->win != w) return;
    c = std::move(carry_);
    carry_.reset();
    carrying_.store(false, std::memory_order_release);
  }
  w->glide = c->glide;
  w->place = c->place;
  if (w->glide.has()) {
    w->at_x = w->glide.x();
    w->at_y = w->glide.y();
  }
  if (!gtk_widget_get_window(w->window)) return;
  (void)gtk_hears_moves(w, true);
  move_overlay(w, w->place.shown());
  arm_glide(w, true);
}

// A position for a carried window: the cursor steps towards it and the window moves with it, here.
bool LinuxWindows::carry_position(const std::string& window, const std::string& payload) {
  if (!carrying_.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(carry_mu_);
  if (!carry_ || carry_->label != window) return false;
  // Handed back for a rest the main thread has not taken yet: the pointer moved on, so the rest is
  // over and the window keeps moving here rather than waiting for a busy main thread.
  if (carry_->returning && !carry_->rested) return false;
  auto p = point_of(payload);
  if (!p) return false;
  carry_->returning = carry_->rested = false;
  const double now = g_get_monotonic_time() / 1000.0;
  carry_->glide.target(p->first, p->second, now);
  if (carry_->glide.step_due(now)) carry_->glide.step(now);
  // Steady motion brings positions 16 or 24 ms apart: the first step of its own waits two frames.
  carry_->next = now + 34;
  if (carry_move(*carry_)) return true;
  carry_return(*carry_);
  return false;  // the main thread takes the window back with this position
}

// Moves the window with the cursor; false when the place needs more than a move.
bool LinuxWindows::carry_move(Carry& c) {
  OverlayPlace next = c.place;
  const ViewRect was = next.shown();
  OverlayPlace::Step step = next.pointer(c.glide.x(), c.glide.y());
  if (step.cursor_changed || next.waiting() || !next.following()) return false;
  if (!step.place) return true;
  if (step.place->w != was.w || step.place->h != was.h) return false;
  Display* dpy = thread_display();
  if (!dpy) return false;
  c.place = next;
  XMoveWindow(dpy, c.xid, (c.mon_x + step.place->x) * c.scale, (c.mon_y + step.place->y) * c.scale);
  XFlush(dpy);
  return true;
}

// Hands the window back: the main thread takes it with the next event it drains.
void LinuxWindows::carry_return(Carry& c) {
  c.returning = true;
  std::lock_guard lock(queue_mu_);
  if (!drain_posted_) {
    drain_posted_ = true;
    loop_.post([this] { drain(); });
  }
}

std::optional<double> LinuxWindows::carry_due() {
  if (!carrying_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(carry_mu_);
  if (!carry_ || carry_->returning) return std::nullopt;
  if (!carry_->glide.settled()) return carry_->next;
  if (carry_->glide.page_waits()) return carry_->glide.rest_due();
  return std::nullopt;
}

// The cursor catches up with a pointer that stopped; once it has rested a while the main thread
// takes the window back to tell the page where it rests.
void LinuxWindows::carry_tick() {
  std::lock_guard lock(carry_mu_);
  if (!carry_ || carry_->returning) return;
  Carry& c = *carry_;
  const double now = g_get_monotonic_time() / 1000.0;
  if (!c.glide.settled()) {
    if (now < c.next) return;
    if (c.glide.step_due(now)) c.glide.step(now);
    c.next = now + 17;
    if (!carry_move(c)) carry_return(c);
    return;
  }
  if (c.glide.page_waits() && now >= c.glide.rest_due()) {
    carry_return(c);
    c.rested = true;
  }
}

// The spotlight shows around the cursor of the overlay whose page wants it, while that overlay is
// on screen.
void LinuxWindows::sync_spotlight() {
  Win* lit = nullptr;
  for (auto& [label, w] : wins_) {
    if (w->overlay && w->spot && gtk_widget_get_mapped(w->window)) lit = w;
  }
  if (!overlays_can_show()) lit = nullptr;
  if (!lit) {
    spot_xid_ = 0;
    if (spotlight_) spotlight_->hide();
    return;
  }
  if (!spotlight_) spotlight_ = std::make_unique<Spotlight>();
  spot_around_ = lit;
  // Below the overlay's band too: the band is not shaded.
  Win* lowest = lit->band && gtk_widget_get_realized(lit->band->window) ? lit->band : lit;
  spotlight_->show(lit->monitor, gtk_widget_get_window(lowest->window), lit->at_x, lit->at_y);
  spot_xid_ = GDK_WINDOW_XID(gtk_widget_get_window(spotlight_->window()));
}

// The window is one column wider than the part of the monitor it covers: the page numbers its
// frames there.
void LinuxWindows::apply(Win* win, OverlayPlace::Step step) {
  take_back(win);
  if (step.place) move_overlay(win, *step.place);
  if (win->place.waiting() && !win->wait_timer) {
    win->wait_timer = g_timeout_add(1000, WindowsCallbacks::on_wait_timeout, win);
  } else if (!win->place.waiting() && win->wait_timer) {
    g_source_remove(win->wait_timer);
    win->wait_timer = 0;
  }
  if (!step.cursor_changed) return;
  if (win->place.cursor_drawn()) {
    if (!win->cursor_timer) win->cursor_timer = g_timeout_add(kCursorPaintedMs, WindowsCallbacks::on_cursor_painted, win);
    return;
  }
  if (win->cursor_timer) {
    g_source_remove(win->cursor_timer);
    win->cursor_timer = 0;
  }
  if (std::exchange(win->cursor_on_screen, false)) window_event("", WindowEventKind::overlays_shown_changed, nullptr);
}

// A fresh page's window starts as the page's square at the monitor's corner: its first frames
// cost a square's, not a whole monitor's, and the page asks for more when it draws more.
ViewRect LinuxWindows::first_place(int monitor_w, int monitor_h) {
  return {0, 0, std::min(kSquare, monitor_w), std::min(kSquare, monitor_h)};
}

OverlayPlace::Step LinuxWindows::fresh_page(Win* win) {
  take_back(win);
  const OverlayPlace::Step loaded = win->place.loaded(win->monitor.w, win->monitor.h);
  OverlayPlace::Step step = win->place.request(first_place(win->monitor.w, win->monitor.h), 0, std::nullopt);
  if (!step.place) step.place = loaded.place;
  step.cursor_changed = step.cursor_changed || loaded.cursor_changed;
  return step;
}

void LinuxWindows::move_overlay(Win* win, ViewRect at) {
  const int x = win->monitor.x + at.x, y = win->monitor.y + at.y;
  GdkWindow* gdkwin = gtk_widget_get_window(win->window);
  int cur_w = 0, cur_h = 0;
  gtk_window_get_size(GTK_WINDOW(win->window), &cur_w, &cur_h);
  if (gdkwin && gtk_widget_get_mapped(win->window) && (cur_w != at.w + 1 || cur_h != at.h)) hold_picture(win, cur_w, cur_h);
  gtk_window_move(GTK_WINDOW(win->window), x, y);
  // Now, with the frame being drawn, not at the next layout pass. A mapped window has already
  // been moved: a second request to the same place would be one more for the server.
  int gx = x, gy = y;
  if (gdkwin) gdk_window_get_position(gdkwin, &gx, &gy);
  if (gdkwin && (gx != x || gy != y)) gdk_window_move(gdkwin, x, y);
  if (cur_w != at.w + 1 || cur_h != at.h) {
    gtk_widget_set_size_request(win->window, at.w + 1, at.h);
    gtk_window_resize(GTK_WINDOW(win->window), at.w + 1, at.h);
  }
}

// Keeps what the window shows now (or, while a frame is being drawn, that frame) to show after
// the resize until the page has drawn at the new size. Every change keeps the window's corner
// where that picture was drawn for: a resize keeps the corner, a move comes with the frame drawn
// for the new place.
void LinuxWindows::hold_picture(Win* win, int w, int h) {
  GdkWindow* gdkwin = gtk_widget_get_window(win->window);
  cairo_surface_t* image = gdk_window_create_similar_image_surface(gdkwin, CAIRO_FORMAT_ARGB32, w, h, 0);
  cairo_t* c = cairo_create(image);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  if (win->drawing) {
    cairo_set_source_surface(c, cairo_get_target(win->drawing), 0, 0);
  } else if (win->held) {
    cairo_set_source_surface(c, win->held, 0, 0);  // the page has not drawn since the last resize
  } else {
    gdk_cairo_set_source_window(c, gdkwin, 0, 0);
  }
  cairo_paint(c);
  cairo_destroy(c);
  if (win->held) cairo_surface_destroy(win->held);
  win->held = image;
  if (win->held_timer) g_source_remove(win->held_timer);
  // A page that never draws again (stalled, process gone) leaves no picture for long.
  win->held_timer = g_timeout_add(2000, WindowsCallbacks::on_held_timeout, win);
}

void LinuxWindows::keep_picture(Win* win, cairo_t* cr) {
  cairo_t* c = cairo_create(win->held);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(c, cairo_get_target(cr), 0, 0);
  cairo_paint(c);
  cairo_destroy(c);
}

void LinuxWindows::release_held(Win* win) {
  if (win->held_timer) g_source_remove(win->held_timer);
  win->held_timer = 0;
  if (!win->held) return;
  cairo_surface_destroy(win->held);
  win->held = nullptr;
  gtk_widget_queue_draw(win->window);
}

// A page without its process draws nothing: the real pointer comes back at once. Every view
// that shared the process reports it; they are reported together and loaded again so that they
// share one new process: first the view the others were made related to, the rest once its
// page is back.
void LinuxWindows::page_ended(Win* win, const char* reason) {
  take_back(win);
  if (win->overlay) apply(win, win->place.page_gone());
  win->spot = false;
  sync_spotlight();
  win->ended = true;
  ended_reason_ = reason;
  if (!ended_idle_) {
    ended_idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<LinuxWindows*>(data)->reload_ended();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void LinuxWindows::reload_ended() {
  ended_idle_ = 0;
  std::string labels;
  Win* first = nullptr;
  for (auto& [label, w] : wins_) {
    if (!w->ended) continue;
    labels += (labels.empty() ? "" : ", ") + label;
    if (!first || (first->shares_process && !w->shares_process)) first = w;
  }
  if (!first) return;
  WindowEvent e{WindowEventKind::page_ended, labels, nullptr, ended_reason_};
  if (handler_) handler_(e);
  first->ended = false;
  webkit_web_view_reload(first->view);
  if (!first->shares_process) return;
  // No view here owns a process the others could share.
  reload_waiting();
}

// A view made related to another keeps no tie to it once its process ended: reloaded, it would
// get a process of its own. A new view related to the living one takes its place instead.
void LinuxWindows::reload_waiting() {
  WebKitWebView* live = nullptr;
  for (auto& [label, w] : wins_) {
    if (!w->ended && !w->shares_process) live = w->view;
  }
  for (auto& [label, w] : wins_) {
    if (!w->ended) continue;
    w->ended = false;
    if (!live) {
      webkit_web_view_reload(w->view);
      continue;
    }
    g_signal_handlers_disconnect_by_data(w->view, w);
    gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    make_view(w, live);
    webkit_web_view_load_uri(w->view, w->uri.c_str());
  }
}

bool LinuxWindows::overlay_cursor_on_screen() const {
  if (!overlays_can_show()) return false;
  for (const auto& [label, w] : wins_) {
    if (w->overlay && w->cursor_on_screen) return true;
  }
  return false;
}

void LinuxWindows::on_batch_done(const std::string& label) {
  in_flight_.erase(label);
  std::lock_guard lock(queue_mu_);
  if (drain_posted_) return;
  for (const Pending& p : queue_) {
    if (p.window == label) {
      drain_posted_ = true;
      loop_.post([this] { drain(); });
      return;
    }
  }
}

}  // namespace tw::platform::linux_impl
