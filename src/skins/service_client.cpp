/*
 * Sends requests to the skin service with libcurl and turns each outcome into a Response or a
 * RequestFailure with a text to show. A ServiceClient owns one easy handle behind a mutex. send
 * validates the credential and URL, then locks, resets and configures the handle; on_header and
 * on_body fill a Transfer record whose flags decide, once curl_easy_perform returns, which failure
 * or response comes back. status_failure_text, escape_phrase and send_failure_text compose the
 * messages, escaping server-supplied text and cutting it to fixed lengths. post_for_json puts a
 * size-limited POST and strict JSON parsing on top of send.
 */
#include "skins/service_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "base/json_reader.hpp"
#include "base/utf8.hpp"
#include "shell/app.hpp"

#ifndef TW_SKIN_SERVICE_ORIGIN
#define TW_SKIN_SERVICE_ORIGIN "https://api.tumblewisp.app"
#endif

namespace tw::skins {
namespace {

// kBuilderError covers a request that cannot be formed or a handle that cannot be created;
// kBodyError covers an answer whose body cannot be read or used.
const char kBuilderError[] = "builder error";
const char kBodyError[] = "error decoding response body";
const char kHeadLineTooLong[] = "a line of the answer's head is longer than 100 KiB";
const char kHeadTooLong[] = "the answer's head is longer than 128 KiB";

// Standard reason phrase for a status code, or nullptr for a code not in the table.
const char* standard_phrase(int code) {
  static const std::map<int, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = phrases.find(code);
  return it == phrases.end() ? nullptr : it->second;
}

// The phrase written as the failure text quotes it, at most kMaxShownServerChars characters
// in all (an escape counts as its characters, and is never split): a longer one ends in an
// ellipsis.
std::string escape_phrase(std::string_view phrase) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  std::size_t fits = 0;  // the longest run of whole escapes that leaves room for the ellipsis
  for (unsigned char c : phrase) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // Other control bytes, DEL and every non-ASCII byte become \xhh, so the output is ASCII
        // and its byte count equals its character count.
        if (c < 0x20 || c > 0x7E) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    // Each byte's whole escape is appended before this test, so cutting back to fits never splits
    // one. fits only advances while the output is shorter than the limit, which leaves room for
    // the one-character ellipsis. A phrase exactly as long as the limit is kept whole.
    if (out.size() > base::kMaxShownServerChars) {
      out.resize(fits);
      out += "\u2026";
      break;
    }
    if (out.size() < base::kMaxShownServerChars) fits = out.size();
  }
  return out;
}

std::string url_part(const std::string& url) { return " for url (" + url + ")"; }

}  // namespace

// Asks printable_text for at most max_chars, then counts the result's UTF-8 characters by their
// lead bytes. If they still exceed max_chars, it asks again with one fewer. With max_chars 0 the
// first result is returned, since max_chars - 1 would wrap.
std::string shown_failure_text(std::string_view text, std::size_t max_chars) {
  std::string shown = base::printable_text(text, max_chars);
  const auto chars =
      std::ranges::count_if(shown, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (static_cast<std::size_t>(chars) <= max_chars || max_chars == 0) return shown;
  return base::printable_text(text, max_chars - 1);
}

// The reason goes before the address, so that the shown start of a long line keeps it.
std::string send_failure_text(std::string_view reason, const std::string& url) {
  return "error sending request (" + shown_failure_text(reason, kMaxReasonChars) + ")" + url_part(url);
}

namespace {

// A header value may hold no control character other than tab.
bool valid_header_value(const std::string& v) {
  for (unsigned char c : v) {
    // Refusing CR and LF keeps the credential from ending the Authorization line and starting
    // another header; DEL is refused as well.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Tells an unset variable (nullopt) apart from one set to an empty value.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// curl_global_init runs once per process, before the first easy handle is created.
std::once_flag curl_init_once;

struct Transfer {
  // Status line of the final response and whether its head is complete.
  int status = 0;
  // The status line's text after the code, up to kMaxPhraseBytes; left empty when the line has no
  // phrase.
  std::optional<std::string> phrase;
  bool head_done = false;
  // When false, on_header stops the transfer once the final head is complete.
  bool read_body = true;
  // Set when the final head carried a 4xx or 5xx status and the transfer was stopped there.
  bool stopped_at_status = false;
  bool stopped_at_head = false;
  // Set by on_body when the body would pass limit.
  bool too_large = false;
  // Set by on_header when all heads together pass kMaxHeadBytes.
  bool head_too_large = false;
  std::optional<std::size_t> limit;
  // Bytes of every head in the transfer, 1xx heads included.
  std::size_t head_bytes = 0;
  // All head and body bytes delivered, reported with both responses and failures.
  std::size_t received = 0;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};  // curl's own words for a failed transfer
};

// The most of a status phrase kept: one byte more than is ever shown, so that the failure
// text knows to end in an ellipsis. A server's status line may be as long as a header line
// (100 KiB); nothing longer than this is copied out of it.
constexpr std::size_t kMaxPhraseBytes = base::kMaxShownServerChars + 1;

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->received += n;
  t->head_bytes += n;
  // Returning fewer bytes than given makes curl abort the transfer with a write error; send reads
  // the flags set here to tell these stops apart from real failures.
  if (t->head_bytes > kMaxHeadBytes) {
    t->head_too_large = true;
    return 0;
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": a new response head begins (after 1xx heads too).
    t->head_done = false;
    t->status = 0;
    t->phrase.reset();
    const auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found", sp is 8 and the code is the three characters from 9. The
    // phrase starts at 13 only when a space follows the code, so "HTTP/1.1 204" yields status 204
    // with no phrase. A code that is not digits gives 0 from atoi.
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      t->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      if (line.size() > sp + 4 && line[sp + 4] == ' ') t->phrase = std::string(line.substr(sp + 5, kMaxPhraseBytes));
    }
    return n;
  }
  // The blank line that ends a head. One after a 1xx head (status below 200) is ignored, so the
  // transfer goes on to the final head.
  if (line.empty() && t->status >= 200) {
    t->head_done = true;
    if (t->status >= 400 && t->status <= 599) {
      t->stopped_at_status = true;
      return 0;  // the body of an error answer is never read
    }
    if (!t->read_body) {
      t->stopped_at_head = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->received += n;
  // The limit is tested before appending, so body never grows past it: with a limit of 10 and 8
  // bytes held, a chunk of 4 is refused whole.
  if (t->limit && t->body.size() + n > *t->limit) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

// Kept behind a pointer so that ServiceClient can move while the mutex, which cannot move, stays
// in place.
struct ServiceClient::Handle {
  std::mutex mu;  // one transfer at a time on the handle (and its connection pool)
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// The built-in origin and a 15-second timeout.
ServiceSettings default_service_settings() { return {TW_SKIN_SERVICE_ORIGIN, std::chrono::seconds(15)}; }

ServiceSettings service_settings(shell::App& app) {
  // Settings stored in the app take precedence over the defaults.
  if (auto* s = app.store().try_get<ServiceSettings>()) return *s;
  return default_service_settings();
}

std::string service_base_url() { return TW_SKIN_SERVICE_ORIGIN; }

std::expected<ServiceClient, std::string> service_client() { return ServiceClient::create(default_service_settings()); }

std::expected<ServiceClient, std::string> service_client(shell::App& app) {
  return ServiceClient::create(service_settings(app));
}

ServiceClient::ServiceClient(std::unique_ptr<Handle> handle, std::string origin, std::chrono::milliseconds timeout)
    : handle_(std::move(handle)), origin_(std::move(origin)), timeout_(timeout) {}
ServiceClient::ServiceClient(ServiceClient&&) noexcept = default;
ServiceClient& ServiceClient::operator=(ServiceClient&&) noexcept = default;
ServiceClient::~ServiceClient() = default;

std::expected<ServiceClient, std::string> ServiceClient::create(const ServiceSettings& settings) {
  std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  // A null handle from curl_easy_init is reported as a builder error.
  if (!handle->curl) return std::unexpected(std::string(kBuilderError));
  return ServiceClient(std::move(handle), settings.origin, settings.timeout);
}

std::string status_failure_text(int status, const std::optional<std::string>& server_phrase, const std::string& url) {
  const char* standard = standard_phrase(status);
  std::string phrase;
  // The server's phrase is shown only when it is non-empty and differs from the standard one. A
  // 404 with "Gone Fishing" shows that phrase; a 404 with "Not Found" or no phrase shows "Not
  // Found"; an unknown code with no phrase shows "<unknown status code>".
  if (server_phrase && !server_phrase->empty() && (!standard || *server_phrase != standard)) {
    phrase = escape_phrase(*server_phrase);
  } else {
    phrase = standard ? standard : "<unknown status code>";
  }
  char code[8];
  // The status is zero-padded to three digits.
  std::snprintf(code, sizeof code, "%03d", status);
  // Codes below 500 count as client errors; send calls this only for statuses from 400 to 599.
  const char* kind = status < 500 ? "HTTP status client error" : "HTTP status server error";
  return std::string(kind) + " (" + code + " " + phrase + ")" + url_part(url);
}

std::expected<Response, RequestFailure> ServiceClient::send(Method method, const std::string& url,
                                                            const std::string& credential,
                                                            const std::optional<std::string>& json_body,
                                                            bool read_body, std::optional<std::size_t> body_limit) {
  auto builder_failure = [] { return std::unexpected(RequestFailure{RequestFailure::builder, kBuilderError}); };
  // Every check made before the lock is taken fails fast as a builder error, without touching the
  // handle.
  if (!valid_header_value(credential)) return builder_failure();
  const bool https = url.rfind("https://", 0) == 0;
  if (!https && url.rfind("http://", 0) != 0) return builder_failure();
  {
    CURLU* parsed = curl_url();
    // curl's URL parser must accept the whole URL too; the parsed handle serves only as a check
    // and is freed at once.
    const bool ok = parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!ok) return builder_failure();
  }

  // Held until send returns, so the handle's options and the Transfer its callbacks fill belong to
  // this call alone.
  std::lock_guard lock(handle_->mu);
  CURL* c = handle_->curl;
  curl_easy_reset(c);  // keeps the pool of live connections
  Transfer t;
  t.read_body = read_body;
  // Without a caller limit the body is still capped at kMaxAnswerBytes, but going past that cap is
  // reported differently below.
  t.limit = body_limit.value_or(kMaxAnswerBytes);

  curl_slist* headers = nullptr;
  const std::string auth = "Authorization: Bearer " + credential;
  headers = curl_slist_append(headers, auth.c_str());
  // An empty "Expect:" stops curl from sending Expect: 100-continue, and "Content-Type:" with no
  // value removes that header when there is no JSON body.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, json_body ? "Content-Type: application/json" : "Content-Type:");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only the scheme the URL was checked to have is allowed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are not followed, so a 3xx answer comes back as a Response.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // With NOSIGNAL, timeouts work without signals, which libcurl needs in multithreaded programs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Heads from a proxy's CONNECT reply are kept away from on_header, so they do not count as the
  // answer's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The body is delivered as sent, without decompression, so the limits apply to the bytes
  // received.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.error);

  // Proxies come from the environment only, upper-case names first.
  std::optional<std::string> proxy = https ? env("HTTPS_PROXY") : env("http_proxy");
  if (!proxy && https) proxy = env("https_proxy");
  if (!proxy) proxy = env("ALL_PROXY");
  if (!proxy) proxy = env("all_proxy");
  std::optional<std::string> no_proxy = env("NO_PROXY");
  if (!no_proxy) no_proxy = env("no_proxy");
  // An empty proxy string disables proxy use, including curl's own reading of the environment, so
  // only the variables read here apply.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");

  if (method == Method::post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size is set before the fields so that curl does not measure the body with strlen; with
    // no JSON body, an empty POST is sent with length 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body ? json_body->size() : 0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body ? json_body->c_str() : "");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(c);
  // The header list and error buffer are detached before they are freed or go out of scope, so the
  // handle keeps no pointer to them.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);

  auto failure = [&t](RequestFailure::Kind kind, std::string text) {
    return std::unexpected(RequestFailure{kind, std::move(text), t.received});
  };
  // A stop made in a callback also makes curl_easy_perform fail, so the flags are tested before
  // rc, and a 4xx or 5xx status wins over every other outcome.
  if (t.stopped_at_status) return failure(RequestFailure::status, status_failure_text(t.status, t.phrase, url));
  // A head-only request succeeds with an empty body once the final head is complete.
  if (t.stopped_at_head) return Response{t.status, {}, t.received};
  if (t.too_large) {
    // Going past the default cap is a body decoding error; going past a caller's limit is
    // too_large with no text, left for the caller to word.
    if (!body_limit) return failure(RequestFailure::body, kBodyError);
    return failure(RequestFailure::too_large, {});
  }
  if (t.head_too_large) return failure(RequestFailure::send, send_failure_text(kHeadTooLong, url));
  if (rc == CURLE_URL_MALFORMAT) return builder_failure();
  // Any other curl error, or a transfer that ended before a final head. After a complete head it
  // is a body error; before one it is a send error.
  if (rc != CURLE_OK || !t.head_done) {
    if (t.head_done) return failure(RequestFailure::body, kBodyError);
    // curl's words, and the system's for a connection it could not make ("Connection refused"),
    // which this curl leaves out.
    std::string reason = t.error[0] ? t.error : curl_easy_strerror(rc);
    // curl refuses a head line longer than it holds (100 KiB) as if memory had run out, without
    // a word of its own.
    if (rc == CURLE_OUT_OF_MEMORY && !t.error[0]) reason = kHeadLineTooLong;
    long os_errno = 0;
    // For a refused connection, the operating system's message is appended unless curl's text
    // already contains it.
    if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK &&
        os_errno != 0) {
      const std::string system = std::system_category().message(static_cast<int>(os_errno));
      if (reason.find(system) == std::string::npos) reason += " (" + system + ")";
    }
    return failure(RequestFailure::send, send_failure_text(reason, url));
  }
  // Success covers 2xx and 3xx answers, with their body.
  return Response{t.status, std::move(t.body), t.received};
}

std::expected<nlohmann::json, std::string> ServiceClient::post_for_json(const std::string& url,
                                                                        const std::string& credential) {
  // A POST with no body, read fully and capped at kMaxSmallAnswerBytes.
  auto r = send(Method::post, url, credential, std::nullopt, true, kMaxSmallAnswerBytes);
  // An answer too large for that cap gives the same body error text as unparsable JSON.
  if (!r && r.error().kind == RequestFailure::too_large) return std::unexpected(std::string(kBodyError));
  if (!r) return std::unexpected(r.error().text);
  // Parsed strictly at the default depth; a repeated key keeps its last value.
  auto value = base::parse_json_strict(r->body, base::default_json_depth, base::DuplicateKeys::last_wins);
  if (!value) return std::unexpected(std::string(kBodyError));
  return std::move(*value);
}

}  // namespace tw::skins
