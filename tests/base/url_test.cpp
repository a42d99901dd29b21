/*
 * Tests which URLs parse_url accepts and which host it gives back. Special schemes need a host,
 * however many slashes precede it. Domains are percent-decoded and then checked for forbidden code
 * points, and non-ASCII labels become xn-- labels. A numeric last label makes the host IPv4, and a
 * bracketed host is IPv6. file forbids a port and credentials, and other schemes keep an opaque
 * host.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace tw::base {
namespace {

TEST(Url, SpecialSchemesFollowTheHostRules) {
  struct Case {
    std::string url;
    bool valid;
  };
  // IPv4 parts: the last part may fill every byte the earlier parts left, so "1.2.65535" fits and
  // 65536 does not, and one part alone goes up to 4294967295. Hex parts such as 0x7f count as
  // numbers, while "a.1" fails because its last label is numeric but "a" is not.
  const std::vector<Case> cases = {
      // a host is required, however many slashes stand before it
      {"http://", false},
      {"http:", false},
      {"https:///", false},
      {"http://user@/", false},
      {"http://:80/", false},
      {"http://ex.com:/", true},
      {"http:ex.com", true},
      {"http:\\\\ex.com\\a", true},
      {"https:////ex.com/", true},
      {"ws://ex.com", true},
      {"ftp://u:p@ex.com:21/f", true},
      // domains: percent-decoded, then no forbidden domain code point
      {"https://ex%zzample/", false},
      {"https://ex%41mple/", true},
      {"https://ex%25ample/", false},
      {"http://ex%00.com/", false},
      {"http://a^b/", false},
      {"http://a|b/", false},
      {"http://a%7Fb/", false},
      {"http://a b/", false},
      {"http://a<b/", false},
      {"http://EXAMPLE.com/", true},
      {"http://a..b/", true},
      // IDNA
      {"http://bücher.de/", true},
      {"http://☃.net/", true},
      {"http://ab--cd.ü/", true},
      {"http://xn--tda.com/", true},
      {"http://xn--zz/", false},
      {"http://\xC2\xAD/", false},
      {"http://%C2%AD/", false},
      {"http://\xFF.com/", false},
      {"http://%EF%BF%BD.com/", false},
      {"http://a\xEF\xBC\x85" "b/", false},  // full-width percent sign maps to "%"
      // IPv4 once the last label is a number
      {"http://1.2.3.4/", true},
      {"http://1.2.3.999/", false},
      {"http://1.2.3.4.5/", false},
      {"http://256.1.1.1/", false},
      {"http://1.2.65535/", true},
      {"http://1.2.65536/", false},
      {"http://4294967295/", true},
      {"http://4294967296/", false},
      {"http://0x7f.1/", true},
      {"http://0xfg.1/", false},
      {"http://09.1/", false},
      {"http://1.2.3.4./", true},
      {"http://a.1/", false},
      {"http://1.a/", true},
      {"http://0x/", true},
      // IPv6
      {"http://[::1]/", true},
      {"http://[::1]:8080/", true},
      {"http://[1:2:3:4:5:6:7:8]/", true},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://[::ffff:1.2.3.4]/", true},
      {"http://[::ffff:1.2.3.256]/", false},
      {"http://[::ffff:1.02.3.4]/", false},
      {"http://[1::2::3]/", false},
      {"http://[1:2]/", false},
      {"http://[::1/", false},
      {"http://[g::1]/", false},
      {"tumblewisp://[::1]/", true},
      {"tumblewisp://[x]/", false},
      // ports
      {"http://ex.com:65535/", true},
      {"http://ex.com:65536/", false},
      {"http://ex.com:0000080/", true},
      {"http://ex.com:8a/", false},
      // file: no port, no credentials; an empty host and a drive letter are fine
      {"file://host:99/", false},
      {"file://u@host/", false},
      {"file://host/x", true},
      {"file:///tmp/x", true},
      {"file:/tmp/x", true},
      {"file://C:/x", true},
      {"file://1.2.3.999/", false},
      // other schemes keep an opaque host
      {"tumblewisp://Sk%zzIN/x", true},
      {"tumblewisp://", true},
      {"tumblewisp://u@/x", false},
      {"mailto:a@b", true},
  };
  // Only success or failure is checked here; the host and scheme are checked below.
  for (const auto& c : cases) EXPECT_EQ(parse_url(c.url).has_value(), c.valid) << c.url;
}

// Special schemes lowercase the host and turn IDNA labels into xn-- form. localhost under file
// becomes empty, and an opaque host keeps its case.
TEST(Url, HostsAsTheParserGivesThem) {
  struct Case {
    std::string url, host;
  };
  const std::vector<Case> cases = {
      {"HTTP://User@EX.com:80/a", "ex.com"},
      {"http://bücher.de/", "xn--bcher-kva.de"},
      {"file://localhost/x", ""},
      {"tumblewisp://SKIN/x", "SKIN"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
  }
  EXPECT_EQ(parse_url("HTTP://ex.com")->scheme, "http");
}

}  // namespace
}  // namespace tw::base
