// The HTTP client for the skin service: one configuration for every request (total timeout,
// no redirects, HTTP/1.1, verified TLS, proxies only from the environment, no user agent, no
// cookies, no content decoding), the bearer credential, and the failure texts callers pass on.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shell {
class App;
}

namespace tw::skins {

struct ServiceSettings {
  std::string origin;  // scheme and host (and port), no trailing slash
  std::chrono::milliseconds timeout{15'000};
};

// The build's origin and the 15-second total timeout.
ServiceSettings default_service_settings();

// The settings the program uses: a ServiceSettings registered in the app's store (tests point
// the program at a local fake that way), otherwise the build's.
ServiceSettings service_settings(shell::App& app);

// A fresh copy of the build's service origin.
std::string service_base_url();

enum class Method { get, post };

// Far above any real answer: what a server may make the program hold in memory for one
// request that names no limit of its own (the sync names its own for the list).
inline constexpr std::size_t kMaxAnswerBytes = 8u << 20;

// The connect and invite answers hold one short text each.
inline constexpr std::size_t kMaxSmallAnswerBytes = 64u << 10;

// The most of an answer's heads (status lines and header lines, interim heads included) read;
// a longer head fails the request. A real head is a few hundred bytes; this leaves room for a
// status line as long as curl holds (100 KiB).
inline constexpr std::size_t kMaxHeadBytes = 128u << 10;

struct RequestFailure {
  enum Kind { builder, send, status, body, too_large } kind;
  std::string text;  // the user-facing text; empty for too_large (the caller words it)
  std::size_t received = 0;  // as in Response
};

struct Response {
  int status = 0;
  std::string body;
  // Every byte of the answer that reached the program: heads and body, and the piece a limit
  // refused.
  std::size_t received = 0;
};

class ServiceClient {
 public:
  // Touches no network. Fails only with "builder error".
  static std::expected<ServiceClient, std::string> create(const ServiceSettings& settings);

  ServiceClient(ServiceClient&&) noexcept;
  ServiceClient& operator=(ServiceClient&&) noexcept;
  ~ServiceClient();

  const std::string& origin() const { return origin_; }

  // One request. A status from 400 to 599 fails without its body being read. With read_body
  // false the response ends at its head. body_limit bounds the body while it streams: the
  // piece that would cross it is not kept and the request fails with too_large. Without one,
  // a body longer than kMaxAnswerBytes fails as an unreadable body.
  std::expected<Response, RequestFailure> send(Method method, const std::string& url, const std::string& credential,
                                               const std::optional<std::string>& json_body = std::nullopt,
                                               bool read_body = true,
                                               std::optional<std::size_t> body_limit = std::nullopt);

  // POST without a body; the answer's body (at most kMaxSmallAnswerBytes) parsed as one JSON value.
  std::expected<nlohmann::json, std::string> post_for_json(const std::string& url, const std::string& credential);

 private:
  struct Handle;
  explicit ServiceClient(std::unique_ptr<Handle> handle, std::string origin, std::chrono::milliseconds timeout);
  std::unique_ptr<Handle> handle_;
  std::string origin_;
  std::chrono::milliseconds timeout_;
};

// The client the program makes for the skin service with the build's settings.
std::expected<ServiceClient, std::string> service_client();
// The same with service_settings(app): what the setup step hands to the agent thread.
std::expected<ServiceClient, std::string> service_client(shell::App& app);

// text made printable (base::printable_text) in at most max_chars characters in all: a longer
// one keeps max_chars - 1 of them and "…". How failure texts from outside are shown.
std::string shown_failure_text(std::string_view text, std::size_t max_chars);

// "error sending request (Could not resolve host: x) for url (...)": curl's reason, printable
// and at most kMaxReasonChars characters, ahead of the address.
inline constexpr std::size_t kMaxReasonChars = 120;
std::string send_failure_text(std::string_view reason, const std::string& url);

// "HTTP status client error (404 Not Found) for url (...)" and its kin, exposed for tests.
std::string status_failure_text(int status, const std::optional<std::string>& server_phrase, const std::string& url);

}  // namespace tw::skins
