// The web views that show the app's pages (see page_views.hpp). Main thread.
#include "platform/linux/page_views.hpp"

#include "base/uuid.hpp"
#include "platform/linux/bridge_js.hpp"
#include "platform/linux/windows.hpp"
#include "shell/page_store.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tw::platform::linux_impl {

namespace {

constexpr const char* kScheme = "app";

// The bridge goes into the app's own pages only.
constexpr const char* kAppPages[] = {"app://tumblewisp/*", nullptr};

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = static_cast<const PageViews*>(data)->page(path ? path : "");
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

void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was terminated";
  auto* win = static_cast<Win*>(data);
  win->owner->views().page_ended(win, why);
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (u.starts_with(kAppOrigin) || u.starts_with("about:")) return FALSE;
  webkit_policy_decision_ignore(decision);  // app windows show only the app's own pages
  return TRUE;
}

}  // namespace

constexpr unsigned kWebMemoryLimitMiB = 240;
constexpr double kWebMemoryPollSeconds = 10;

bool is_app_page(const char* uri) { return uri && std::string_view(uri).starts_with(kAppOrigin); }

void PageViews::start() {
  // The web process checks its own footprint and gives back what it can spare (caches, freed
  // heap pages, a full garbage collection) past a third and half of this limit. With the engine's
  // defaults (a limit from the machine's memory) it never did on a desktop, and what a day of
  // use left in its heaps stayed. Never killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, serve_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
}

std::optional<std::pair<std::string, std::string>> PageViews::page(std::string_view path) const {
  if (source_) return source_(path);
  auto served = tw::shell::serve_page(path);
  if (!served) return std::nullopt;
  return std::make_pair(std::move(served->body), std::move(served->mime));
}

std::string PageViews::page_uri(std::string url) {
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  return std::string(kAppOrigin) + url;
}

void PageViews::add_bridge(Win* win, const char* role) {
  win->ucm = webkit_user_content_manager_new();
  win->key = base::random_alnum(32);
  std::string script = kBridgeScript;
  script.replace(script.find("__TW_LABEL__"), 12, js_string(win->label));
  script.replace(script.find("__TW_ROLE__"), 11, js_string(role));
  script.replace(script.find("__TW_KEY__"), 10, js_string(win->key));
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
  webkit_user_content_manager_add_script(win->ucm, us);
  webkit_user_script_unref(us);
  PageBridge::listen(win);
}

WebKitWebView* PageViews::any_view() const {
  for (auto& [label, other] : windows_.windows()) {
    if (other->view) return other->view;
  }
  return nullptr;
}

void PageViews::make_view(Win* win, WebKitWebView* related) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  GObject* obj = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 win->ucm, "settings", settings, nullptr))
                         : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                 win->ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  win->view = WEBKIT_WEB_VIEW(obj);  // our reference to the content manager lasts until forget()
  if (win->overlay) win->overlay->view_made();
  g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(on_crash), win);
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
  gtk_widget_show(GTK_WIDGET(win->view));
}

// A page without its process draws nothing: the real pointer comes back at once. Every view
// that shared the process reports it; they are reported together and loaded again so that they
// share one new process: first the view the others were made related to, the rest once its
// page is back.
void PageViews::page_ended(Win* win, const char* reason) {
  if (win->overlay) win->overlay->page_gone();
  windows_.sync_spotlight();
  win->ended = true;
  ended_reason_ = reason;
  if (!ended_idle_) {
    ended_idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<PageViews*>(data)->reload_ended();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void PageViews::reload_ended() {
  ended_idle_ = 0;
  std::string labels;
  Win* first = nullptr;
  for (auto& [label, w] : windows_.windows()) {
    if (!w->ended) continue;
    labels += (labels.empty() ? "" : ", ") + label;
    if (!first || (first->shares_process && !w->shares_process)) first = w;
  }
  if (!first) return;
  WindowEvent e{WindowEventKind::page_ended, labels, nullptr, ended_reason_};
  windows_.window_event(e);
  first->ended = false;
  webkit_web_view_reload(first->view);
  if (!first->shares_process) return;
  // No view here owns a process the others could share.
  reload_waiting();
}

// A view made related to another keeps no tie to it once its process ended: reloaded, it would
// get a process of its own. A new view related to the living one takes its place instead.
void PageViews::reload_waiting() {
  WebKitWebView* live = nullptr;
  for (auto& [label, w] : windows_.windows()) {
    if (!w->ended && !w->shares_process) live = w->view;
  }
  for (auto& [label, w] : windows_.windows()) {
    if (!w->ended) continue;
    w->ended = false;
    if (!live) {
      webkit_web_view_reload(w->view);
      continue;
    }
    g_signal_handlers_disconnect_by_data(w->view, w);
    if (w->overlay) g_signal_handlers_disconnect_by_data(w->view, w->overlay.get());
    gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    make_view(w, live);
    webkit_web_view_load_uri(w->view, w->uri.c_str());
  }
}

}  // namespace tw::platform::linux_impl
