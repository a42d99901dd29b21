/*
 * Implements the App handle and Responder. App is the page sink. Page listen, unlisten and loaded
 * calls update the EventRouter. page_emit and the emit methods go through dispatch, which hands
 * page listeners to PageHost::deliver and calls the single native handler for the event name.
 * page_invoke turns its arguments into a Command carrying a Responder and gives it to the command
 * handler. mu_ guards native_ and command_handler_; handlers are copied under the lock and called
 * after it is released, so a handler may itself call listen.
 */
#include "shell/app.hpp"

#include "shell/payload.hpp"

namespace tw::shell {

// A moved-from responder holds a null reply_, so only the last owner can reject.
Responder::~Responder() {
  if (reply_) reply_->error("command dropped");
}

// reply_ is moved out before ok is called, so the responder already counts as answered and a later
// resolve, reject or the destructor does nothing.
void Responder::resolve(const nlohmann::json& value) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply->ok(write_payload(value));
}

void Responder::reject(const std::string& text) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply->error(text);
}

std::optional<std::filesystem::path> resolve_config_dir(const platform::Folders& folders,
                                                        const std::string& identifier) {
  auto base = folders.config_base();
  // An empty base counts as none, so a bare relative identifier is never used as the directory.
  if (!base || base->empty()) return std::nullopt;
  return *base / identifier;
}

App& App::create(platform::Platform platform, AppConfig config) {
  // Allocated with new and never deleted, so the returned reference stays valid until the process
  // ends.
  return *new App(std::move(platform), std::move(config));  // lives for the whole run
}

App::App(platform::Platform platform, AppConfig config)
    : platform_(std::move(platform)), config_(std::move(config)) {
  if (platform_.folders) config_dir_ = resolve_config_dir(*platform_.folders, config_.identifier);
  if (platform_.pages) platform_.pages->set_sink(this);
  if (platform_.windows && !config_.default_window_icon.rgba.empty()) {
    platform_.windows->set_default_icon(config_.default_window_icon);
  }
}

// Always reports success, because delivery to pages is queued and native handlers are posted.
platform::Result<> App::emit_all(std::string_view event, const nlohmann::json& payload) {
  dispatch(std::nullopt, std::string(event), write_payload(payload), false);
  return {};
}

platform::Result<> App::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  dispatch(std::string(label), std::string(event), write_payload(payload), false);
  return {};
}

// native_inline is true only from page_emit, which the sink receives on the main thread, so the
// handler can run at once. Emits from other callers may come from any thread, so they post the
// handler to the main thread instead.
void App::dispatch(const std::optional<std::string>& label, const std::string& event, const std::string& payload_text,
                   bool native_inline) {
  if (halted()) return;
  Route route = router_.route(label, event);
  if (platform_.pages) {
    for (auto& d : route.pages) platform_.pages->deliver(d.window, event, payload_text, std::move(d.listener_ids));
  }
  if (!route.native) return;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    auto it = native_.find(event);
    if (it != native_.end()) handler = it->second;
  }
  if (!handler) return;
  if (native_inline) {
    handler(payload_text);
  } else {
    post_to_main([handler, payload_text] { handler(payload_text); });
  }
}

void App::listen(const std::string& event, std::function<void(const std::string&)> handler) {
  {
    std::lock_guard lock(mu_);
    // try_emplace keeps the first handler. Returning here keeps the router from being told about
    // the name twice.
    if (!native_.try_emplace(event, std::move(handler)).second) return;
  }
  router_.add_native(event);
}

void App::set_command_handler(std::function<void(Command)> handler) {
  std::lock_guard lock(mu_);
  command_handler_ = std::move(handler);
}

namespace {
// What a page's call refused by the permissions rejects with.
std::unexpected<std::string> not_permitted(std::string_view command, const std::string& window) {
  return std::unexpected(std::string(command) + " not allowed on window " + window);
}
}  // namespace

platform::Result<> App::page_listen(const std::string& window, std::uint64_t id, const std::string& event,
                                    const std::optional<std::string>& target) {
  // A refusal rejects the page's promise with text such as "event:listen not allowed on window
  // main".
  if (!shell_command_permitted(config_, window, "event:listen")) return not_permitted("event:listen", window);
  router_.add_page_listener({window, id, event, target});
  return {};
}

void App::page_unlisten(const std::string& window, std::uint64_t id) { router_.remove_page_listener(window, id); }

platform::Result<> App::page_emit(const std::string& window, const std::string& event,
                                  const std::string& payload_json) {
  if (!shell_command_permitted(config_, window, "event:emit")) return not_permitted("event:emit", window);
  // A page's emit has no target label, so every matching listener receives it.
  dispatch(std::nullopt, event, payload_json, true);
  return {};
}

void App::page_invoke(const std::string& window, const std::string& command, const std::string& args_json,
                      std::unique_ptr<Reply> reply) {
  Responder responder(std::move(reply));
  // Returning destroys the responder, which rejects with "command dropped".
  if (halted()) return;  // rejected as dropped
  // Parsing does not throw. Invalid JSON or null becomes an empty object, so "" gives {}, while
  // "[1]" is rejected below.
  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
  if (args.is_discarded() || args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    responder.reject("invalid args: expected an object");
    return;
  }
  std::function<void(Command)> handler;
  {
    std::lock_guard lock(mu_);
    handler = command_handler_;
  }
  if (!handler) {
    responder.reject("command " + command + " not found");
    return;
  }
  handler(Command{command, std::move(args), window, std::move(responder)});
}

// A reload removes every listener the router holds for that window.
void App::page_loaded(const std::string& window) { router_.remove_window(window); }

}  // namespace tw::shell
