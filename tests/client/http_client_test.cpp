/*
 * Drives httpGet end to end against FakeHttpServer, which answers each connection with scripted
 * bytes on a loopback port. httpGet takes a URL and a timeout and gives an optional HttpReply of
 * status and body, empty on failure. The tests check the exact request sent, how reply bodies are
 * framed and decoded, which redirects are followed and how many requests they may take, how
 * addressesOfHost reads host strings without name lookups, and the cap on an inflated body.
 */
#include "client/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "fake_http_server.h"
#include "gzip_for_tests.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using fixtures::FakeHttpServer;
using fixtures::FakeReply;
using fixtures::withLength;
using fixtures::gzipCompress;

// The server listens on an ephemeral port, so each URL is built from the port it actually got.
std::string urlOf(const FakeHttpServer& server, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

// The data in chunks of seven bytes, then the last chunk.
std::string inChunks(std::string_view data) {
  std::string out;
  // For twelve bytes this yields "7\r\n" plus seven bytes, then "5\r\n" plus five bytes, then the
  // last chunk. Decimal sizes read correctly as hex only because no chunk exceeds seven bytes.
  for (; !data.empty(); data.remove_prefix(std::min<std::size_t>(7, data.size()))) {
    auto chunk = data.substr(0, 7);
    out += std::to_string(chunk.size()) + "\r\n" + std::string(chunk) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(HttpGet, SendsOneRequestWithItsFixedHeaders) {
  FakeHttpServer server(FakeReply{"HTTP/1.1 204 No Content\r\n\r\n"});
  auto reply = httpGet(urlOf(server, "/__lumvera?a=1"), 2s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (HttpReply{204, ""}));
  ASSERT_EQ(server.requests().size(), 1u);
  // The path and query go out as given, Host carries the port, and the head ends with no body.
  EXPECT_EQ(server.requests()[0],
            "GET /__lumvera?a=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: lumvera-probe\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
}

TEST(HttpGet, FramesAndDecodesReplies) {
  const std::string gzipped = gzipCompress("gzipped body");
  struct Case { std::string_view name; std::string reply; std::optional<HttpReply> want; };
  // Bytes past the framed length or last chunk are dropped. Chunked coding in any case overrides
  // Content-Length, and an unknown transfer coding falls back to reading until close. Truncated
  // bodies keep what arrived, but gzip that does not inflate yields an empty body. Only failures
  // in the head, the length fields or a redirect target give nullopt.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", HttpReply{200, "hello"}},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nEXTRA", HttpReply{200, ""}},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nabc",
       HttpReply{200, "ab"}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: 1\r\n\r\nEXTRA",
       HttpReply{200, "abcde"}},
      {"chunked wins over length", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       HttpReply{200, "abc"}},
      {"to the connection's end", "HTTP/1.0 200 OK\r\n\r\nuntil close", HttpReply{200, "until close"}},
      {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: foo\r\n\r\nraw", HttpReply{200, "raw"}},
      {"gzip, any case", withLength("HTTP/1.1 200 OK\r\nContent-Encoding: GZip\r\n", gzipped),
       HttpReply{200, "gzipped body"}},
      {"gzip and chunked",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + inChunks(gzipped),
       HttpReply{200, "gzipped body"}},
      {"other coding left alone", withLength("HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n", "raw"), HttpReply{200, "raw"}},
      {"gzip that is not", withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "plain"), HttpReply{200, ""}},
      {"interim reply skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       HttpReply{200, "ok"}},
      {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\nEXTRA", HttpReply{204, ""}},
      {"no body for 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nEXTRA", HttpReply{304, ""}},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", HttpReply{200, "partial"}},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\npart", HttpReply{200, "part"}},
      {"broken chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\ncd", HttpReply{200, "ab"}},
      {"redirect without location", "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nhi", HttpReply{302, "hi"}},
      {"redirect with empty location", "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 2\r\n\r\nhi", HttpReply{302, "hi"}},
      {"300 is final", "HTTP/1.1 300 Multiple Choices\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nhi", HttpReply{300, "hi"}},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello", std::nullopt},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", std::nullopt},
      {"not HTTP", "SSH-2.0-OpenSSH_9.6\r\n", std::nullopt},
      {"nothing at all", "", std::nullopt},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", std::nullopt},
      {"redirect to https", "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/__lumvera\r\n\r\n", std::nullopt},
      {"redirect to another scheme", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/\r\n\r\n", std::nullopt},
      {"redirect to a bad host", "HTTP/1.1 307 Moved\r\nLocation: http://a%20b/\r\n\r\n", std::nullopt},
  };
  // A fresh server per case means one connection and one scripted reply each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(FakeReply{c.reply});
    EXPECT_EQ(httpGet(urlOf(server, "/"), 2s), c.want);
  }
}

// Request i on the chain (path "/__lumvera" first, then "/chain/i") gets a
// redirect to i + 1 until i reaches hops; that last one gets "done". Statuses
// and the forms of "Location" take turns.
FakeReply redirectChain(const std::string& request, int hops) {
  // The path lies between the first two spaces of the request line. The starting "/__lumvera"
  // counts as index 0.
  auto pathStart = request.find(' ') + 1;
  auto path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
  int index = path.starts_with("/chain/") ? std::stoi(path.substr(7)) : 0;
  if (index >= hops) return {withLength("HTTP/1.1 200 OK\r\n", "done")};
  auto hostStart = request.find("Host: ") + 6;
  auto host = request.substr(hostStart, request.find("\r\n", hostStart) - hostStart);
  auto next = std::to_string(index + 1);
  const std::string statuses[] = {"301 Moved Permanently", "302 Found", "303 See Other",
                                  "307 Temporary Redirect", "308 Permanent Redirect"};
  // Relative forms resolve against "/chain/i". For example, "3" from "/chain/2" gives "/chain/3",
  // and "../chain/./4?q#f" from "/chain/3" gives "/chain/4?q", with the fragment not sent.
  const std::string locations[] = {"/chain/" + next, "http://" + host + "/chain/" + next, next,
                                   "../chain/./" + next + "?q#f", "//" + host + "/chain/" + next};
  // The Set-Cookie field lets the test check that no cookie is carried to the next hop.
  return {withLength("HTTP/1.1 " + statuses[index % 5] + "\r\nLocation: " + locations[index % 5] +
                         "\r\nSet-Cookie: a=b\r\n",
                     "moved")};
}

TEST(HttpGet, FollowsRedirectsUpToTenRequests) {
  struct Case { int hops; std::optional<HttpReply> want; std::size_t requests; };
  // With 9 hops, ten requests reach "done". With 10 hops, an eleventh request would be needed, so
  // the client stops after ten and fails.
  const Case cases[] = {
      {1, HttpReply{200, "done"}, 2},
      {9, HttpReply{200, "done"}, 10},
      {10, std::nullopt, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    FakeHttpServer server([&](const std::string& request) { return redirectChain(request, c.hops); });
    EXPECT_EQ(httpGet(urlOf(server, "/__lumvera"), 2s), c.want);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    for (std::size_t i = 1; i < requests.size(); ++i) {
      auto prefix = "GET /chain/" + std::to_string(i);
      // Request 4 and request 9 come from the dot-segment form, whose query survives as "?q".
      EXPECT_TRUE(requests[i].starts_with(prefix + " ") || requests[i].starts_with(prefix + "?q "))
          << requests[i];
      EXPECT_EQ(requests[i].find("Cookie"), std::string::npos) << requests[i];
    }
  }
}

TEST(HostAddresses, NumbersAndLoopbackNamesNeedNoNameService) {
  struct Case { std::string_view host; std::vector<std::string> want; };
  // IPv4 text follows the classic shorthand: "127.1" fills the remaining 24 bits with 1, parts may
  // be hex or octal, and 2130706433 is 0x7F000001. "08" is not valid octal and a trailing dot is
  // refused. Loopback names give the IPv4 address before "::1", and any other name gives nothing.
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"::1", {"::1"}},
      {"127.1", {"127.0.0.1"}},
      {"127.0.1", {"127.0.0.1"}},
      {"0x7F.0.0.1", {"127.0.0.1"}},
      {"0177.0.0.01", {"127.0.0.1"}},
      {"2130706433", {"127.0.0.1"}},
      {"0x", {}},
      {"256.0.0.1", {}},
      {"127.0.0.256", {}},
      {"1.2.3.4.5", {}},
      {"08.0.0.1", {}},
      {"127.0.0.1.", {}},
      {"localhost", {"127.0.0.1", "::1"}},
      {"LocalHost", {"127.0.0.1", "::1"}},
      {"app.localhost", {"127.0.0.1", "::1"}},
      {"notlocalhost", {}},
      {"localhost.example", {}},
      {"example.com", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& address : addressesOfHost(c.host)) got.push_back(address.to_string());
    EXPECT_EQ(got, c.want) << c.host;
  }
}

TEST(HttpGet, RedirectsToLoopbackNamesAndNumbersAndRefusesOtherNames) {
  struct Case { std::string host; std::optional<HttpReply> want; };
  const Case cases[] = {
      {"localhost", HttpReply{200, "done"}},
      {"127.1", HttpReply{200, "done"}},
      {"name.invalid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The handler reads port by reference. That is safe because the handler runs only after a
    // client connects, which happens after port is set below.
    std::uint16_t port = 0;
    FakeHttpServer server([&](const std::string& request) {
      if (request.starts_with("GET /done ")) return FakeReply{withLength("HTTP/1.1 200 OK\r\n", "done")};
      return FakeReply{withLength("HTTP/1.1 302 Found\r\nLocation: http://" + c.host + ":" +
                                      std::to_string(port) + "/done\r\n",
                                  "moved")};
    });
    port = server.port();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(httpGet(urlOf(server, "/__lumvera"), 2s), c.want);
    // Finishing within a second shows that "name.invalid" was refused without waiting on a name
    // lookup.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "no name lookup waits";
  }
}

TEST(HttpGet, CapsAnInflatedBody) {
  // The inflated body exceeds maxReplyBodyBytes by 4 MiB, yet the reply must still arrive, cut to
  // exactly that cap.
  const std::string bomb = gzipCompress(std::string(maxReplyBodyBytes + 4 * 1024 * 1024, 'x'));
  FakeHttpServer server(FakeReply{withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", bomb)});
  auto reply = httpGet(urlOf(server, "/"), 5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.size(), maxReplyBodyBytes);
}

}  // namespace
}  // namespace lumvera
