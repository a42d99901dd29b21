/*
 * Tests the skin service client against a local fake HTTP service, checking the answers, the
 * failure kinds and the failure texts that each send or post_for_json call returns. The fixture
 * clears every proxy variable before each test, and client() builds a ServiceClient aimed at that
 * test's FakeService, so requests go straight to the fake unless a test sets a proxy itself. The
 * cases cover status failures, statuses taken as answers, transport and certificate failures,
 * bounds on head and body, byte counts, requests refused before sending, the headers sent and
 * proxy selection. SelfSignedServer runs one TLS handshake on a background thread so the
 * certificate failure can be produced locally.
 */
#include "skins/service_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "skins/fake_service.hpp"
#include "support/waits.hpp"

namespace {

using namespace std::chrono_literals;
using tw::skins::Method;
using tw::skins::RequestFailure;
using tw::skins::ServiceClient;
using tw::test::FakeReply;
using tw::test::FakeService;

class ServiceClientTest : public ::testing::Test {
 protected:
  // A proxy variable left in the environment would route requests away from the fake, so all eight
  // spellings are removed. ProxyComesFromTheEnvironment sets its own afterwards.
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "NO_PROXY", "no_proxy"})
      ::unsetenv(v);
  }
  // Tests that wait for a timeout pass a shorter limit here, so they fail in half a second rather
  // than after the default wait.
  ServiceClient client(std::chrono::milliseconds timeout = twtest::wait_limit(15)) {
    return std::move(*ServiceClient::create({service.origin(), timeout}));
  }
  std::string url(const std::string& path) const { return service.origin() + path; }

  FakeService service;
};

TEST_F(ServiceClientTest, StatusFailuresNameStatusPhraseAndUrl) {
  // Each expected text holds the placeholder URL, which is swapped for the real address below. A
  // 400 with an empty phrase gets the standard phrase, and 599 has none, so it shows "<unknown
  // status code>". The 503 phrase shows that quotes, backslashes and non-ASCII bytes come back
  // escaped.
  struct Case { FakeReply reply; std::string expected; } cases[] = {
      {{404}, "HTTP status client error (404 Not Found) for url (URL)"},
      {{401, "Unauthorized"}, "HTTP status client error (401 Unauthorized) for url (URL)"},
      {{400, std::string("")}, "HTTP status client error (400 Bad Request) for url (URL)"},
      {{503, "Slow \"down\" \\ \xc3\xa9"}, R"(HTTP status server error (503 Slow \"down\" \\ \xc3\xa9) for url (URL))"},
      {{500, "Oops"}, "HTTP status server error (500 Oops) for url (URL)"},
      {{599}, "HTTP status server error (599 <unknown status code>) for url (URL)"},
      {{499, "Custom"}, "HTTP status client error (499 Custom) for url (URL)"},
  };
  auto c = client();
  for (auto& kase : cases) {
    service.on("GET /skins/v1/list", kase.reply);
    auto r = c.send(Method::get, url("/skins/v1/list"), "cred");
    ASSERT_FALSE(r.has_value()) << kase.expected;
    EXPECT_EQ(r.error().kind, RequestFailure::status);
    std::string expected = kase.expected;
    // Only the first occurrence of URL is replaced, and each expected text holds exactly one.
    expected.replace(expected.find("URL"), 3, url("/skins/v1/list"));
    EXPECT_EQ(r.error().text, expected);
  }
}

TEST_F(ServiceClientTest, OtherStatusesAreAnswers) {
  auto c = client();
  // None of these lies in 400–599, so each one comes back as an answer with its body rather than
  // as a status failure.
  for (int status : {200, 302, 399, 600}) {
    service.on("GET /x", FakeReply{status, std::nullopt, "body"});
    auto r = c.send(Method::get, url("/x"), "cred");
    ASSERT_TRUE(r.has_value()) << status << " " << r.error().text;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "body");
  }
  // Bodies are handed over as delivered, whatever encoding the server claims.
  service.on("GET /coded", FakeReply{200, std::nullopt, "plain", {{"Content-Encoding", "gzip"}}});
  EXPECT_EQ(c.send(Method::get, url("/coded"), "cred").value().body, "plain");
  // A redirect is never followed.
  service.on("POST /skins/v1/connect", FakeReply{302, std::nullopt, "moved", {{"Location", "/elsewhere"}}});
  // The 302 body "moved" is not JSON, so decoding fails. The last request line being the POST
  // itself shows that /elsewhere was never requested.
  EXPECT_EQ(c.post_for_json(url("/skins/v1/connect"), "cred").error(), "error decoding response body");
  EXPECT_EQ(service.request_lines().back(), "POST /skins/v1/connect");
}

TEST_F(ServiceClientTest, TransportFailures) {
  // With 500 ms the stalled head times out quickly, and curl's timeout message becomes the reason.
  auto c = client(500ms);
  service.on("GET /head", FakeReply{.stall_before_head = true});
  service.on("GET /body", FakeReply{200, std::nullopt, "[1,2,3,4,5,6,7,8]", {}, 0, false, true});
  service.on("POST /json", FakeReply{200, std::nullopt, "{\"token\":"});

  // curl's reason comes ahead of the address, within what the page shows.
  const std::string timed_out = c.send(Method::get, url("/head"), "cred").error().text;
  EXPECT_TRUE(timed_out.starts_with("error sending request (Operation timed out after ")) << timed_out;
  EXPECT_TRUE(timed_out.ends_with(") for url (" + url("/head") + ")")) << timed_out;
  // A failure after the head has arrived is reported as a decoding error rather than a send error.
  // The truncated JSON on /json below fails the same way.
  EXPECT_EQ(c.send(Method::get, url("/body"), "cred").error().text, "error decoding response body");
  EXPECT_EQ(c.post_for_json(url("/json"), "cred").error(), "error decoding response body");

  // Nothing listens on a port of a closed socket.
  std::string closed;
  {
    // The fake is destroyed at the end of the block, so its port is closed and connecting to it is
    // refused.
    FakeService gone;
    closed = gone.origin() + "/skins/v1/list";
  }
  const std::string refused = c.send(Method::get, closed, "cred").error().text;
  EXPECT_TRUE(refused.starts_with("error sending request (Failed to connect to 127.0.0.1 port ")) << refused;
  EXPECT_TRUE(refused.ends_with(" (Connection refused)) for url (" + closed + ")")) << refused;
  // The .invalid top-level domain is reserved and never resolves, so resolution fails before
  // anything is sent.
  const std::string nowhere = c.send(Method::get, "http://nohost.invalid/skins/v1/list", "cred").error().text;
  EXPECT_EQ(nowhere,
            "error sending request (Could not resolve host: nohost.invalid) for url (http://nohost.invalid/skins/v1/list)");
  // The reason is printable and bounded like every text from outside.
  EXPECT_EQ(tw::skins::send_failure_text("a\nb" + std::string(300, 'c'), "U"),
            "error sending request (a b" + std::string(tw::skins::kMaxReasonChars - 4, 'c') + "\u2026) for url (U)");
}

// A TLS server on 127.0.0.1 with a certificate nobody signed: it answers one handshake.
class SelfSignedServer {
 public:
  // Makes a P-256 key and a one-hour certificate whose issuer is its own subject, signed with its
  // own key. No authority vouches for it, so the client must reject it.
  SelfSignedServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references to the certificate and key, so the local handles can be
    // freed here.
    X509_free(cert);
    EVP_PKEY_free(key);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, so the kernel picks a free loopback port, which
    // getsockname reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // If no client connects within 10 s the thread returns, so the destructor's join cannot
      // hang.
      if (::poll(&p, 1, 10'000) <= 0) return;
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, peer);
      (void)SSL_accept(ssl);  // the client gives up on the certificate
      SSL_free(ssl);
      ::close(peer);
    });
  }
  ~SelfSignedServer() {
    // Joining first ensures the thread has finished with fd_ and ctx_ before they are closed and
    // freed.
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ServiceClientTest, CertificateFailureKeepsItsReason) {
  SelfSignedServer tls;
  auto c = client(5s);
  const std::string u = tls.origin() + "/skins/v1/list";
  EXPECT_EQ(c.send(Method::get, u, "cred").error().text,
            "error sending request (SSL certificate problem: self-signed certificate) for url (" + u + ")");
}

// A status line may be as long as a header (100 KiB): the text keeps at most 200 characters of
// it in all, the ellipsis among them, however many escapes its bytes need.
TEST_F(ServiceClientTest, LongPhrasesAreCutWhereTheyAreRead) {
  auto c = client();
  const auto escapes = [](int n) { std::string q; for (int i = 0; i < n; ++i) q += "\\xe9"; return q; };
  // Each byte 0xE9 is shown as a four-character escape, so 49 escapes (196) plus the ellipsis make
  // 197, while a 50th would make 201. Plain letters fit 199 plus the ellipsis. 197 letters plus
  // one tab escape make 199, and the second escape is dropped whole. 198 or 200 characters with no
  // cut are kept without an ellipsis.
  struct Case { std::string phrase, quoted; } cases[] = {
      {std::string(98'000, '\xe9'), escapes(49) + "\u2026"},
      {std::string(98'000, 'A'), std::string(199, 'A') + "\u2026"},
      {std::string(197, 'A') + "\t\t", std::string(197, 'A') + "\\t\u2026"},  // an escape is not split
      {std::string(196, 'A') + "\t", std::string(196, 'A') + "\\t"},           // 198 characters: whole
      {std::string(200, 'A'), std::string(200, 'A')},
      {escapes(0) + std::string(50, '\xe9'), escapes(50)},
  };
  for (const auto& kase : cases) {
    service.on("GET /x", FakeReply{404, kase.phrase});
    const std::string text = c.send(Method::get, url("/x"), "c").error().text;
    const std::string head = "HTTP status client error (404 ", tail = ") for url (" + url("/x") + ")";
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text.substr(0, 300);
    // The middle between the fixed head and tail is the quoted phrase alone.
    EXPECT_EQ(text.substr(head.size(), text.size() - head.size() - tail.size()), kase.quoted);
  }
  // Longer than curl holds a head line: the failure says so.
  service.on("GET /x", FakeReply{404, std::string(110'000, 'A')});
  EXPECT_EQ(c.send(Method::get, url("/x"), "c").error().text,
            "error sending request (a line of the answer's head is longer than 100 KiB) for url (" + url("/x") + ")");
  // Many lines, each short: the head as a whole is bounded too, and what came is counted.
  std::map<std::string, std::string> many;
  // Two hundred headers of about 1,000 bytes each: no single line nears 100 KiB, but together they
  // pass the 128 KiB bound on the whole head.
  for (int i = 0; i < 200; ++i) many["X-Pad-" + std::to_string(i)] = std::string(1'000, 'p');
  service.on("GET /x", FakeReply{200, std::nullopt, "{}", many});
  auto r = c.send(Method::get, url("/x"), "c");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "error sending request (the answer's head is longer than 128 KiB) for url (" + url("/x") + ")");
  // The count includes bytes that arrived beyond the head bound, not just those kept.
  EXPECT_GT(r.error().received, tw::skins::kMaxHeadBytes);
}

// What an answer brought is counted whatever became of it: head and body, a body cut short.
TEST_F(ServiceClientTest, EveryByteReceivedIsCounted) {
  auto c = client();
  // The fake's head for a 1,000-byte body; its length is what the byte counts below add to the
  // body.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  FakeReply whole{200, std::nullopt, std::string(1'000, 'b')}, cut = whole;
  // One byte is withheld, so 999 body bytes arrive and the transfer fails. Those bytes are still
  // counted.
  cut.short_by = 1;
  service.on("GET /whole", whole);
  service.on("GET /cut", cut);
  auto got = c.send(Method::get, url("/whole"), "c");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->received, head.size() + 1'000);
  auto failed = c.send(Method::get, url("/cut"), "c");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().received, head.size() + 999);
  // A 500-byte limit on a 1,000-byte body is refused as too_large.
  auto over = c.send(Method::get, url("/whole"), "c", std::nullopt, true, 500);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, RequestFailure::too_large);
  EXPECT_GT(over.error().received, head.size() + 500);  // the refused piece came too
}

TEST_F(ServiceClientTest, BuilderErrorsSendNothing) {
  auto c = client();
  // CR, LF, NUL and DEL cannot appear in a header value, so the request is refused before any
  // connection is made. A tab is accepted, as the next test shows.
  for (const std::string& credential : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x7f")}) {
    auto r = c.send(Method::get, url("/x"), credential);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "builder error");
  }
  EXPECT_EQ(c.send(Method::get, "not a url", "cred").error().text, "builder error");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClientTest, SendsOnlyTheHeadersItShould) {
  service.on("POST /skins/v1/received", FakeReply{200, std::nullopt, "ignored"});
  service.on("POST /skins/v1/invite", FakeReply{200, std::nullopt, "{}"});
  auto c = client();
  ASSERT_TRUE(c.send(Method::post, url("/skins/v1/received"), "tok\ten", std::string("{\"a\":1}"), false).has_value());
  // Without a body, post_for_json sends Content-Length 0 and no content type, and an empty
  // credential still yields "Bearer ".
  ASSERT_TRUE(c.post_for_json(url("/skins/v1/invite"), "").has_value());
  const auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer tok\ten");
  EXPECT_EQ(reqs[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, "{\"a\":1}");
  EXPECT_EQ(reqs[1].headers.at("authorization"), "Bearer ");
  EXPECT_EQ(reqs[1].headers.at("content-length"), "0");
  EXPECT_FALSE(reqs[1].headers.contains("content-type"));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.headers.at("accept"), "*/*");
    EXPECT_FALSE(r.headers.contains("user-agent"));
    EXPECT_FALSE(r.headers.contains("accept-encoding"));
    EXPECT_FALSE(r.headers.contains("cookie"));
  }
}

TEST_F(ServiceClientTest, BoundsTheBodyWhileItStreams) {
  auto c = client();
  // The fake writes each body in pieces of these sizes, so the 10,000-byte limit must hold across
  // reads. Exactly 10,000 bytes pass and 10,001 fail.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{4096}}) {
    service.on("GET /exact", FakeReply{200, std::nullopt, std::string(10'000, 'a'), {}, piece});
    service.on("GET /over", FakeReply{200, std::nullopt, std::string(10'001, 'a'), {}, piece});
    auto exact = c.send(Method::get, url("/exact"), "c", std::nullopt, true, 10'000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->body.size(), 10'000u);
    auto over = c.send(Method::get, url("/over"), "c", std::nullopt, true, 10'000);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, RequestFailure::too_large);
  }
}

TEST_F(ServiceClientTest, ProxyComesFromTheEnvironment) {
  // The fake stands in for a proxy: a plain-HTTP request through it names the full URL.
  FakeService proxy;
  ::setenv("http_proxy", proxy.origin().c_str(), 1);
  auto c = client();
  (void)c.send(Method::get, "http://skins.invalid/skins/v1/list", "c");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].path, "http://skins.invalid/skins/v1/list");
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  service.on("GET /x", FakeReply{200});
  EXPECT_TRUE(c.send(Method::get, url("/x"), "c").has_value());
  EXPECT_EQ(proxy.requests().size(), 1u);
}

}  // namespace
