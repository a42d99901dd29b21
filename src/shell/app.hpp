// The application handle: one per run, never destroyed. Holds the platform services, the
// build-time configuration, the shared-object store, the event router and the command handler.
#pragma once

#include "platform/platform.hpp"
#include "shell/app_config.hpp"
#include "shell/event_router.hpp"
#include "shell/state_store.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::shell {

// Answers one page command, once. Movable into a task and answered later; an unanswered
// responder rejects with "command dropped" when destroyed.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::unique_ptr<platform::PageSink::Reply> reply) : reply_(std::move(reply)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(const nlohmann::json& value);
  void reject(const std::string& text);
  bool answered() const { return reply_ == nullptr; }

 private:
  std::unique_ptr<platform::PageSink::Reply> reply_;
};

struct Command {
  std::string name;
  nlohmann::json args;  // always an object
  std::string window;   // the calling window, from the transport
  Responder responder;
};

class App final : private platform::PageSink {
 public:
  // Creates the one handle of the run; it is never destroyed.
  static App& create(platform::Platform platform, AppConfig config);

  platform::Platform& platform() { return platform_; }
  const AppConfig& config() const { return config_; }

  // Shared objects.
  StateStore& store() { return store_; }
  template <typename T>
  T& state() const { return store_.get<T>(); }
  template <typename T>
  T& manage(std::unique_ptr<T> value) { return store_.manage(std::move(value)); }

  // Events. Callable from any thread, also under program locks: they never wait.
  platform::Result<> emit_all(std::string_view event, const nlohmann::json& payload);
  platform::Result<> emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // One application-wide native listener per name; the handler gets the raw payload text on
  // the main thread. A second listener for a name replaces nothing and is ignored.
  void listen(const std::string& event, std::function<void(const std::string& payload)> handler);

  // Page commands.
  void set_command_handler(std::function<void(Command)> handler);

  // Main-thread executor. Once halted, work handed to it is dropped.
  void post_to_main(std::function<void()> fn) {
    if (!halted()) platform_.loop->post(std::move(fn));
  }
  void run_on_main_and_wait(std::function<void()> fn) {
    if (!halted()) platform_.loop->run_and_wait(std::move(fn));
  }

  // The run is ending (a failed start): from now on no page message, event or posted work is
  // acted on, and every handler of the program returns at once. Never undone.
  void halt() { halted_ = true; }
  bool halted() const { return halted_.load(); }

  // The configuration directory, resolved once at start (none: it cannot be named).
  const std::optional<std::filesystem::path>& config_dir() const { return config_dir_; }

  const EventRouter& router() const { return router_; }

 private:
  App(platform::Platform platform, AppConfig config);

  platform::Result<> page_listen(const std::string& window, std::uint64_t id, const std::string& event,
                                 const std::optional<std::string>& target) override;
  void page_unlisten(const std::string& window, std::uint64_t id) override;
  platform::Result<> page_emit(const std::string& window, const std::string& event,
                               const std::string& payload_json) override;
  void page_invoke(const std::string& window, const std::string& command, const std::string& args_json,
                   std::unique_ptr<Reply> reply) override;
  void page_loaded(const std::string& window) override;

  void dispatch(const std::optional<std::string>& label, const std::string& event, const std::string& payload_text,
                bool native_inline);

  platform::Platform platform_;
  AppConfig config_;
  StateStore store_;
  EventRouter router_;
  std::optional<std::filesystem::path> config_dir_;

  std::atomic<bool> halted_{false};
  std::mutex mu_;
  std::unordered_map<std::string, std::function<void(const std::string&)>> native_;
  std::function<void(Command)> command_handler_;
};

// The configuration directory: the user's configuration base followed by the identifier.
std::optional<std::filesystem::path> resolve_config_dir(const platform::Folders& folders, const std::string& identifier);

}  // namespace tw::shell
