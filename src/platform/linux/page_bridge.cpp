// The page bridge's native side (see page_bridge.hpp): messages from pages, events to them.
#include "platform/linux/page_bridge.hpp"

#include "platform/linux/deliver_script.hpp"
#include "platform/linux/windows.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace tw::platform::linux_impl {

std::string js_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

namespace {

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

}  // namespace

// Signal trampolines; they reach the private members through friendship.
struct BridgeSignals {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* win = static_cast<Win*>(data);
    char* text = jsc_value_to_string(value);
    std::string msg = text ? text : "";
    g_free(text);
    PageBridge& bridge = win->owner->bridge();
    bridge.on_page_message(win, msg,
                           std::make_unique<BridgeReply>(bridge.loop_, reply, jsc_value_get_context(value)));
    return TRUE;
  }
  static void on_batch_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* ctx = static_cast<std::pair<PageBridge*, std::string>*>(data);
    (void)result;  // errors (page not loaded, window gone) lose the events, as a send to no page does
    ctx->first->on_batch_done(ctx->second);
    delete ctx;
  }
};

void PageBridge::listen(Win* win) {
  g_signal_connect(win->ucm, "script-message-with-reply-received::tw", G_CALLBACK(BridgeSignals::on_message), win);
  webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm, "tw", nullptr);
}

void PageBridge::on_page_message(Win* win, const std::string& text, std::unique_ptr<PageSink::Reply> reply) {
  nlohmann::json m;
  try {
    m = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    if (win->overlay) win->overlay->take_back();
    reply->error("malformed bridge message");
    return;
  }
  // A fade changes the window's opacity, never its place: a window carried by the pointer
  // thread (the one the cursor just crossed to) stays carried.
  const bool fade = m.is_object() && m.value("k", nlohmann::json()) == "fade";
  if (win->overlay && !fade) win->overlay->take_back();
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
  if (fade) {
    if (win->overlay) win->overlay->page_fade(m, std::move(reply));
    else reply->error("malformed fade request");
    return;
  }
  // An overlay's reports on its window and cursor.
  if (kind == "view" || kind == "cursor" || kind == "spotlight" || kind == "motion") {
    if (win->overlay) {
      win->overlay->page_report(kind, m, *reply);
    } else {
      reply->error(kind == "view" ? "malformed view request" : "malformed " + kind + " report");
    }
    return;
  }
  if (kind == "loaded") {
    if (win->overlay) win->overlay->page_loaded();
    // The views that share this page's process come back in it.
    if (!win->shares_process) views_.reload_waiting();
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

void PageBridge::deliver(const std::string& window, const std::string& event, const std::string& payload_json,
                         std::vector<std::uint64_t> listener_ids) {
  if (event == "qlo:cursor" && handover_.carry.position(window, payload_json)) return;
  handover_.events.push(PendingEvent{window, event, payload_json, std::move(listener_ids)});
}

bool PageBridge::busy(const std::string& label) {
  return handover_.events.locked([&](PageEvents::State& s) {
    return std::ranges::any_of(s.queue, [&](const PendingEvent& p) {
      return p.window == label && p.made == CursorGlide::Send::nothing;
    });
  });
}

void PageBridge::drain() {
  if (OverlayWindow* back = handover_.carry.wanted_back()) back->take_back();
  const double now = g_get_monotonic_time() / 1000.0;
  std::vector<PendingEvent> take;
  std::vector<std::pair<std::string, std::string>> positions;  // for overlays that follow the pointer
  // Pointer positions (or leaves: no position) for overlays whose cursor is smoothed here, in order.
  std::vector<std::pair<std::string, std::optional<std::string>>> targets;
  handover_.events.locked([&](PageEvents::State& s) {
    s.drain_posted = false;
    for (auto it = s.queue.begin(); it != s.queue.end();) {
      Win* w = it->made != CursorGlide::Send::nothing ? nullptr : windows_.find(it->window);
      OverlayWindow* o = w ? w->overlay.get() : nullptr;
      if (o && o->smooths() && (it->event == "qlo:cursor" || it->event == "qlo:leave")) {
        if (it->event == "qlo:leave") {
          targets.emplace_back(it->window, std::nullopt);
        } else {
          o->listen_positions(std::move(it->ids));
          targets.emplace_back(it->window, std::move(it->payload));
          it = s.queue.erase(it);
          continue;
        }
      } else if (o && it->event == "qlo:cursor" && o->moves_with_pointer()) {
        positions.emplace_back(it->window, it->payload);
      }
      ++it;
    }
  });
  // The smoothed cursor takes the new positions; a window that follows it moves with it.
  std::set<Win*> glided;
  for (auto& [label, payload] : targets) {
    Win* w = windows_.find(label);
    if (!w) continue;
    glided.insert(w);
    if (!payload) {
      w->overlay->glide_leave();
      continue;
    }
    auto p = point_of(*payload);
    if (!p) continue;
    w->overlay->glide_to(p->first, p->second, now);
  }
  for (Win* w : glided) w->overlay->show_glide();
  handover_.events.locked([&](PageEvents::State& s) {
    for (auto& [label, w] : windows_.windows()) {
      if (w->overlay) w->overlay->queue_position(s.queue, now);
    }
    for (Win* w : glided) w->overlay->arm_glide(false);
    for (auto it = s.queue.begin(); it != s.queue.end();) {
      if (in_flight_.contains(it->window)) {
        ++it;
      } else {
        take.push_back(std::move(*it));
        it = s.queue.erase(it);
      }
    }
  });
  // An overlay that follows the pointer moves now, not when its page has taken the position.
  // (Outside the queue's lock: moving a window reports events, which are sent through it.)
  for (const auto& [label, payload] : positions) {
    Win* w = windows_.find(label);
    if (!w) continue;
    if (auto p = point_of(payload)) w->overlay->pointer_at(p->first, p->second);
  }
  // One call per window with its events in send order; the next waits until the page took it.
  // The function is the same for every call and the events go as its argument: the engine keeps
  // what it compiled for each distinct script it ran (some hundreds of bytes each, never given
  // back), so a script written out per batch grew the web process with every move, click and drag.
  struct Batch {
    std::string window;
    std::string events = "[";  // JSON: [[event, payload text, [listener ids]], ...]
    int monitor_w = 0, monitor_h = 0;
  };
  std::vector<Batch> batches;
  for (PendingEvent& p : take) {
    const Win* w = windows_.find(p.window);
    if (!w) continue;  // no such window: the send is lost
    auto it = std::find_if(batches.begin(), batches.end(), [&](const Batch& b) { return b.window == p.window; });
    if (it == batches.end()) {
      Batch b{p.window};
      if (w->overlay) {
        b.monitor_w = w->overlay->monitor().w;
        b.monitor_h = w->overlay->monitor().h;
      }
      batches.push_back(std::move(b));
      it = batches.end() - 1;
    }
    std::string& s = it->events;
    if (s.size() > 1) s += ',';
    s += "[" + js_string(p.event) + "," + js_string(p.payload) + ",[";
    for (std::size_t i = 0; i < p.ids.size(); ++i) {
      if (i) s += ',';
      s += std::to_string(p.ids[i]);
    }
    s += "]]";
  }
  for (Batch& b : batches) {
    b.events += ']';
    Win* w = windows_.find(b.window);
    in_flight_.insert(b.window);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "events", g_variant_new_string(b.events.c_str()));
    g_variant_builder_add(&args, "{sv}", "mw", g_variant_new_int32(b.monitor_w));
    g_variant_builder_add(&args, "{sv}", "mh", g_variant_new_int32(b.monitor_h));
    // The engine neither sinks nor frees a floating argument: each batch, events and all, stayed
    // in this process for good. The reference is ours to drop.
    GVariant* call_args = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(w->view, kDeliverBody, -1, call_args, nullptr, nullptr, nullptr,
                                                   BridgeSignals::on_batch_done,
                                                   new std::pair<PageBridge*, std::string>(this, b.window));
    g_variant_unref(call_args);
  }
  for (Win* w : glided) w->overlay->carry();
}

void PageBridge::on_batch_done(const std::string& label) {
  in_flight_.erase(label);
  handover_.events.locked([&](PageEvents::State& s) {
    if (s.drain_posted) return;
    for (const PendingEvent& p : s.queue) {
      if (p.window == label) {
        s.drain_posted = true;
        handover_.events.post_drain();
        return;
      }
    }
  });
}

}  // namespace tw::platform::linux_impl
