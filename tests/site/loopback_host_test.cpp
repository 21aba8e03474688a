// Only requests that name this machine reach the site; the marker answers
// every host.
#include <gtest/gtest.h>

#include <atomic>

#include "site/loopback_host.h"
#include "site/site.h"
#include "site_fixture.h"

namespace lumvera {
namespace {

using testing::TestServer;
using testing::WebTree;

TEST(IsLoopbackHost, AcceptsOnlyLoopbackSpellingsWithAnyPort) {
  struct Case {
    std::string_view host;
    bool want;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:18767", true},
      {"127.1.2.3", true},
      {"127.255.255.255:1", true},
      {"localhost", true},
      {"LocalHost:80", true},
      {"LOCALHOST.:18767", true},
      {"localhost:", true},  // an empty port is still a port (RFC 3986 3.2.3)
      {"[::1]", true},
      {"[::1]:18767", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::0001]", true},
      {"[0::1]:1", true},
      {"[::0.0.0.1]", true},  // the same 128 bits as ::1
      {"", false},
      {":18767", false},
      {"example.com", false},
      {"127.0.0.1.example.com", false},
      {"localhost.example", false},
      {"localhost..", false},
      {"sub.localhost", false},
      {"0x7f000001", false},
      {"0x7f.0.0.1", false},
      {"2130706433", false},
      {"127.1", false},
      {"0177.0.0.1", false},
      {"127.0.0.01", false},
      {"127.0.0.1.", false},
      {"127.0.0.256", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"%6Cocalhost", false},
      {"127.0.0.1%2F", false},
      {"127.0.0.1:80:80", false},
      {"127.0.0.1:8o", false},
      {"localhost:-1", false},
      {"[::ffff:127.0.0.1]", false},
      {"[::127.0.0.1]", false},
      {"[::]", false},
      {"[::1%25lo]", false},
      {"[::1]x", false},
      {"[::1", false},
      {"::1", false},
      {"[0:0:0:0:0:0:0:0:1]", false},
      {"[0:0:0:0:0:0:0::1]", false},
      {"[::1::]", false},
      {"[:::1]", false},
      {"[00001::1]", false},
      {"[v1.1]", false},
      {"127.0.0.1@example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.want);
  }
}

// The real site handler behind a counter, so a refusal can show that the
// site (and with it the file system) was never asked.
class HostCheckTest : public ::testing::Test {
 protected:
  WebTree tree;
  std::atomic<int> siteCalls{0};
  TestServer server{testing::markerAnd([this](const Request& request) {
    ++siteCalls;
    return serveSite(request, Site{tree.webRoot()});
  })};

  void SetUp() override { tree.write("page.txt", "hello"); }
};

TEST_F(HostCheckTest, SiteAnswersOnlyLoopbackHosts) {
  struct Case {
    std::string_view requestLine;
    std::string_view hostLines;  // header lines with their CRLF
    int want;
  };
  const Case cases[] = {
      {"GET /page.txt HTTP/1.1", "Host: 127.0.0.1:18767\r\n", 200},
      {"GET /page.txt HTTP/1.1", "Host: 127.1.2.3\r\n", 200},
      {"GET /page.txt HTTP/1.1", "Host: localhost\r\n", 200},
      {"GET /page.txt HTTP/1.1", "Host: LOCALHOST.:18767\r\n", 200},
      {"GET /page.txt HTTP/1.1", "Host: [::1]:18767\r\n", 200},
      {"GET /page.txt HTTP/1.0", "", 200},
      {"GET http://127.0.0.1:18767/page.txt HTTP/1.1", "Host: example.com\r\n", 200},
      {"GET http://localhost/page.txt HTTP/1.0", "", 200},
      {"GET http://example.com/page.txt HTTP/1.0", "", 403},
      {"GET /page.txt HTTP/1.1", "Host: example.com\r\n", 403},
      {"GET /page.txt HTTP/1.0", "Host: example.com\r\n", 403},
      {"GET /missing HTTP/1.1", "Host: example.com\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host: 127.0.0.1.example.com\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host: localhost.example\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host: 0x7f000001\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host: 2130706433\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host: [::ffff:127.0.0.1]\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host: %6Cocalhost\r\n", 403},
      {"GET /page.txt HTTP/1.1", "Host:\r\n", 403},
      {"GET /page.txt HTTP/1.0", "Host:\r\n", 403},
      {"GET http://example.com/page.txt HTTP/1.1", "Host: 127.0.0.1\r\n", 403},
      {"GET http://127.0.0.1@example.com/page.txt HTTP/1.1", "Host: 127.0.0.1\r\n", 403},
      {"GET http:///page.txt HTTP/1.1", "Host: 127.0.0.1\r\n", 403},
      // The parser lets an HTTP/1.1 CONNECT through without Host; it names no host.
      {"CONNECT /page.txt HTTP/1.1", "", 403},
      {"GET /page.txt HTTP/1.1", "", 400},  // the parser's own missing-Host reply
  };
  for (const auto& c : cases) {
    const std::string request = std::string(c.requestLine) + "\r\n" + std::string(c.hostLines) + "\r\n";
    SCOPED_TRACE(request);
    const int callsBefore = siteCalls.load();
    auto reply = testing::fetch(server.port(), request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.want);
    if (c.want == 200) {
      EXPECT_EQ(reply->body, "hello");
    } else if (c.want == 403) {
      EXPECT_EQ(reply->body, "403 Forbidden: host not allowed\n");
      EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(siteCalls.load(), callsBefore);
    }
  }
}

TEST_F(HostCheckTest, MarkerAnswersEveryHost) {
  for (std::string_view host : {"example.com", "0x7f000001", ""}) {
    SCOPED_TRACE(host);
    auto reply = testing::fetch(server.port(), "GET /__lumvera HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "lumvera-running");
  }
  EXPECT_EQ(siteCalls.load(), 0);
}

}  // namespace
}  // namespace lumvera
