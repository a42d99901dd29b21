#include "skins/service_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "NO_PROXY", "no_proxy"})
      ::unsetenv(v);
  }
  ServiceClient client(std::chrono::milliseconds timeout = twtest::wait_limit(15)) {
    return std::move(*ServiceClient::create({service.origin(), timeout}));
  }
  std::string url(const std::string& path) const { return service.origin() + path; }

  FakeService service;
};

TEST_F(ServiceClientTest, StatusFailuresNameStatusPhraseAndUrl) {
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
    expected.replace(expected.find("URL"), 3, url("/skins/v1/list"));
    EXPECT_EQ(r.error().text, expected);
  }
}

TEST_F(ServiceClientTest, OtherStatusesAreAnswers) {
  auto c = client();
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
  EXPECT_EQ(c.post_for_json(url("/skins/v1/connect"), "cred").error(), "error decoding response body");
  EXPECT_EQ(service.request_lines().back(), "POST /skins/v1/connect");
}

TEST_F(ServiceClientTest, TransportFailures) {
  auto c = client(500ms);
  service.on("GET /head", FakeReply{.stall_before_head = true});
  service.on("GET /body", FakeReply{200, std::nullopt, "[1,2,3,4,5,6,7,8]", {}, 0, false, true});
  service.on("POST /json", FakeReply{200, std::nullopt, "{\"token\":"});

  EXPECT_EQ(c.send(Method::get, url("/head"), "cred").error().text, "error sending request for url (" + url("/head") + ")");
  EXPECT_EQ(c.send(Method::get, url("/body"), "cred").error().text, "error decoding response body");
  EXPECT_EQ(c.post_for_json(url("/json"), "cred").error(), "error decoding response body");

  // Nothing listens on a port of a closed socket.
  std::string closed;
  {
    FakeService gone;
    closed = gone.origin() + "/skins/v1/list";
  }
  EXPECT_EQ(c.send(Method::get, closed, "cred").error().text, "error sending request for url (" + closed + ")");
}

TEST_F(ServiceClientTest, BuilderErrorsSendNothing) {
  auto c = client();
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
