#include "skins/agent.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include "base/atomic_write.hpp"
#include "base/json_reader.hpp"
#include "base/utf8.hpp"
#include "lib/log.hpp"
#include "shell/app.hpp"
#include "skins/files.hpp"
#include "skins/sync.hpp"

namespace tw::skins {

namespace {

std::expected<std::string, std::string> read_credential_text(shell::App& app) {
  auto bytes = base::read_regular_file(skin_device_path(app), kMaxDeviceFileBytes);
  if (!bytes) return std::unexpected(bytes.error().text());
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(std::string(base::invalid_utf8_text));
  base::JsonReader r(*bytes);
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error().to_string());
  if (auto f = r.finish(); !f) return std::unexpected(f.error().to_string());
  return std::move(*s);
}

// The failure last logged. One that repeats every pass (the service unreachable for an hour) is
// logged once, and again only after a pass that went well or failed otherwise.
struct LoggedSyncFailure {
  std::mutex lock;
  std::optional<std::string> text;
};

// The most of a failure the log line quotes.
constexpr std::size_t kMaxLoggedChars = 1'000;

void log_sync_outcome(shell::App& app, const std::optional<std::string>& error) {
  auto& logged = app.store().emplace<LoggedSyncFailure>();
  // Printable and bounded like every quote of the service's words; one record per failure.
  // Only what the line shows is kept until the next pass.
  std::optional<std::string> shown;
  if (error) shown = base::printable_text(*error, kMaxLoggedChars);
  std::lock_guard hold(logged.lock);
  if (shown && shown != logged.text) core::append_log("[warn] 皮肤同步失败：" + *shown);
  logged.text = std::move(shown);
}

}  // namespace

std::optional<std::string> skin_agent_cycle(shell::App& app, ServiceClient& client,
                                            const std::function<void()>& refresh_ui) {
  // Without a configuration directory there is no connection to look for (a relative path
  // would look in the working directory instead).
  if (!app.config_dir() || app.config_dir()->empty()) return std::nullopt;
  std::error_code ec;
  const auto agent = std::filesystem::status(core::app_config_dir(app) / "skin-agent.json", ec);
  if (ec || !std::filesystem::exists(agent)) return std::nullopt;

  std::string error;
  if (auto credential = read_credential_text(app); !credential) {
    error = credential.error();
  } else if (auto pass = sync_skins(app, client, *credential, refresh_ui); !pass) {
    error = pass.error();
  } else {
    log_sync_outcome(app, std::nullopt);
    return std::nullopt;
  }
  log_sync_outcome(app, error);
  // The text may quote the service's own words (a status phrase): shown short and printable.
  (void)app.emit_to("settings", "qlo:skin_error",
                    nlohmann::json(shown_failure_text(error, base::kMaxShownServerChars)));
  return error;
}

void skin_agent_loop(shell::App& app, ServiceClient client, std::function<void()> refresh_ui) {
  while (!app.halted()) {
    skin_agent_cycle(app, client, refresh_ui);
    app.platform().clock->sleep_ms(kAgentPauseMs);
  }
}

void spawn_skin_agent_thread(shell::App& app, ServiceClient client, std::function<void()> refresh_ui) {
  // The thread's function must be copyable; the client moves in once and stays there.
  auto owned = std::make_shared<ServiceClient>(std::move(client));
  app.platform().process->spawn_thread(
      [&app, owned, refresh_ui = std::move(refresh_ui)] { skin_agent_loop(app, std::move(*owned), refresh_ui); },
      2u << 20);
}

}  // namespace tw::skins
