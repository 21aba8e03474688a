#include "client/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fake_http_server.h"
#include "gzip_for_tests.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using fixtures::FakeHttpServer;
using fixtures::FakeReply;
using fixtures::withLength;
using Clock = std::chrono::steady_clock;

std::string ok(std::string_view body) { return withLength("HTTP/1.1 200 OK\r\n", body); }

bool probe(const FakeHttpServer& server) {
  return probeRunningInstance(std::to_string(server.port()));
}

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void logDuration(const char* what, Clock::duration duration) {
  auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  ::testing::Test::RecordProperty(what, std::to_string(microseconds) + " us");
  std::printf("%s: %lld us\n", what, static_cast<long long>(microseconds));
}

TEST(ProbeRunningInstance, AppliesTheAcceptanceRuleToReplies) {
  struct Case { std::string_view name; std::string reply; bool accepted; };
  const Case cases[] = {
      {"marker", ok("lumvera-running"), true},
      {"line feed", ok("lumvera-running\n"), true},
      {"CR LF", ok("lumvera-running\r\n"), true},
      {"tabs and spaces", ok(" \t lumvera-running\t \r\n"), true},
      {"ideographic spaces", ok("\xE3\x80\x80lumvera-running\xE3\x80\x80"), true},
      {"no-break spaces", ok("\xC2\xA0lumvera-running\xC2\xA0"), true},
      {"capitals", ok("LUMVERA-RUNNING"), false},
      {"full stop", ok("lumvera-running."), false},
      {"inner space", ok("lumvera -running"), false},
      {"byte order mark", ok("\xEF\xBB\xBFlumvera-running"), false},
      {"zero width space", ok("\xE2\x80\x8Blumvera-running"), false},
      {"lone 0xA0", ok("\xA0lumvera-running"), false},
      {"empty", ok(""), false},
      {"204", "HTTP/1.1 204 No Content\r\n\r\nlumvera-running", false},
      {"404", withLength("HTTP/1.1 404 Not Found\r\n", "lumvera-running"), false},
      {"500", withLength("HTTP/1.1 500 Internal Server Error\r\n", "lumvera-running"), false},
      {"any content type", withLength("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n", "lumvera-running"), true},
      {"html", withLength("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "lumvera-running"), true},
      {"gzip", withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", fixtures::gzipCompress("lumvera-running\n")), true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nlumvera\r\n8\r\n-running\r\n0\r\n\r\n", true},
      {"to the connection's end", "HTTP/1.0 200 OK\r\n\r\nlumvera-running", true},
      {"300 with a location", withLength("HTTP/1.1 300 Multiple Choices\r\nLocation: /__lumvera\r\n", "lumvera-running"), false},
      {"302 without a location", withLength("HTTP/1.1 302 Found\r\n", "lumvera-running"), false},
      {"not HTTP", "SSH-2.0-OpenSSH_9.6\r\n", false},
      // The whole body counts, however long: past 16 MiB of spaces an "x".
      {"a long body that ends wrong",
       withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                  fixtures::gzipCompress("lumvera-running" + std::string(17 << 20, ' ') + "x")),
       false},
      {"a long body that ends right",
       withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                  fixtures::gzipCompress(std::string(17 << 20, '\n') + "lumvera-running" + std::string(17 << 20, ' '))),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(FakeReply{c.reply});
    EXPECT_EQ(probe(server), c.accepted);
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

TEST(ProbeRunningInstance, AsksTheMarkerPathAndFollowsRedirects) {
  FakeHttpServer server([](const std::string& request) {
    if (request.starts_with("GET /__lumvera HTTP/1.1\r\n")) {
      return FakeReply{"HTTP/1.1 308 Permanent Redirect\r\nLocation: elsewhere/../there\r\n\r\n"};
    }
    if (request.starts_with("GET /there HTTP/1.1\r\n")) return FakeReply{ok("lumvera-running")};
    return FakeReply{"HTTP/1.1 404 Not Found\r\n\r\n"};
  });
  EXPECT_TRUE(probe(server));
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST(ProbeRunningInstance, GivesUpOnASilentServerAtTheDeadline) {
  FakeHttpServer server(FakeReply{"", true});
  auto start = Clock::now();
  EXPECT_FALSE(probe(server));
  logDuration("silent server", Clock::now() - start);
  EXPECT_GE(millisecondsSince(start), 700);
  EXPECT_LT(millisecondsSince(start), 2000);
}

TEST(ProbeRunningInstance, TakesTheBodyCutByTheDeadline) {
  struct Case { std::string_view name; std::string reply; bool accepted; };
  const Case cases[] = {
      {"marker", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nlumvera-running", true},
      {"chunked marker", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf\r\nlumvera-running\r\n", true},
      {"head not finished", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(FakeReply{c.reply, true});
    auto start = Clock::now();
    EXPECT_EQ(probe(server), c.accepted);
    logDuration("stalled reply", Clock::now() - start);
    EXPECT_GE(millisecondsSince(start), 700);
    EXPECT_LT(millisecondsSince(start), 2000);
  }
}

TEST(ProbeRunningInstance, EndsAtOnceWhenNothingListens) {
  std::uint16_t port;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  auto start = Clock::now();
  EXPECT_FALSE(probeRunningInstance(std::to_string(port)));
  logDuration("nothing listening", Clock::now() - start);
  EXPECT_LT(millisecondsSince(start), 500);
}

TEST(ProbeRunningInstance, RefusesAPortTextThatIsNoPort) {
  for (std::string_view port : {"x", "99999", "-1"}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(probeRunningInstance(port));
  }
}

void setEnvironment(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

TEST(ProbeRunningInstance, NeverGoesThroughAProxy) {
  FakeHttpServer proxy(FakeReply{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"});
  FakeHttpServer instance(FakeReply{ok("lumvera-running")});
  const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (auto name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    setEnvironment(name, "http://127.0.0.1:" + std::to_string(proxy.port()));
  }
  EXPECT_TRUE(probe(instance));
  for (std::size_t i = 0; i < std::size(names); ++i) setEnvironment(names[i], saved[i]);
  EXPECT_EQ(instance.connectionCount(), 1);
  EXPECT_EQ(proxy.connectionCount(), 0);
}

}  // namespace
}  // namespace lumvera
