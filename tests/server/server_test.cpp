// The service as a browser and the probe see it: raw bytes on a socket.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <iostream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "http/error_reply.h"
#include "platform/platform.h"
#include "support/stderr_capture.h"
#include "server/hostile_client.h"
#include "support/test_server.h"
#include "support/timing.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::allowDescriptors;
using testing::countStillOpen;
using testing::descriptorsReturnTo;
using ServerUnderLoad = testing::HostileClientServer;
using testing::openDescriptorCount;
using testing::RawConnection;
using testing::receiveSome;
using testing::TestServer;

// A catch-all that tells which path reached it, so routing is visible.
Routes echoRoutes() {
  return testing::markerAnd([](const Request& request) {
    Reply reply;
    reply.setHeader("Content-Type", "text/plain; charset=utf-8");
    reply.body = "site:" + request.encodedPath;
    return reply;
  });
}

Reply replyWithBody(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

class ServerTest : public ::testing::Test {
 protected:
  TestServer server{echoRoutes()};
  std::optional<testing::RawReply> get(std::string_view request, bool isHead = false) {
    return testing::fetch(server.port(), request, isHead);
  }
};

TEST_F(ServerTest, MarkerWireFormIsExact) {
  RawConnection connection(server.port());
  connection.send("GET /__lumvera HTTP/1.1\r\nHost: 127.0.0.1:18767\r\n\r\n");
  auto reply = connection.readReply();
  ASSERT_TRUE(reply);
  const std::regex wire(
      "HTTP/1\\.1 200 OK\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n"
      "Content-Length: 15\r\n\r\n");
  EXPECT_TRUE(std::regex_match(reply->head, wire)) << reply->head;
  EXPECT_EQ(reply->body, "lumvera-running");
  // The connection stays open for another request.
  connection.send("GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(connection.readReply());
}

TEST_F(ServerTest, MarkerAnswersEveryMethodAlike) {
  for (std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    auto reply = get(method + " /__lumvera HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "lumvera-running");
    EXPECT_EQ(reply->header("Content-Length"), "15");
  }
  auto head = get("HEAD /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "15");
  EXPECT_EQ(head->header("Cache-Control"), "no-store");
}

TEST_F(ServerTest, MarkerOverHttp10) {
  auto reply = get("GET /__lumvera HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->head.starts_with("HTTP/1.0 200 OK\r\n"));
  EXPECT_FALSE(reply->hasHeader("Connection"));
  RawConnection keep(server.port());
  keep.send("GET /__lumvera HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto kept = keep.readReply();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->header("Connection"), "keep-alive");
  keep.send("GET /__lumvera HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(keep.readReply());
  EXPECT_TRUE(keep.waitForClose());
}

TEST_F(ServerTest, AsteriskAndConnect) {
  auto options = get("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_EQ(options->header("Content-Length"), "0");

  RawConnection star(server.port());
  star.send("GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto bad = star.readReply();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->header("Connection"), "close");
  EXPECT_EQ(bad->body, "");
  EXPECT_TRUE(star.waitForClose());

  RawConnection preface(server.port());
  preface.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  auto refused = preface.readReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_TRUE(preface.waitForClose());

  auto connect = get("CONNECT 127.0.0.1:18767 HTTP/1.1\r\nHost: 127.0.0.1:18767\r\n\r\n");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->status, 404);
  EXPECT_EQ(connect->body, "404 page not found\n");
  EXPECT_EQ(connect->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(connect->header("X-Content-Type-Options"), "nosniff");

  // A CONNECT with a path is routed on it as received, without a redirect.
  auto connectPath = get("CONNECT //a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(connectPath);
  EXPECT_EQ(connectPath->body, "site://a");
}

// The canned replies' bytes are pinned in the reply's own tests; here, that
// each unreadable head gets its own, whole, and then the close.
TEST_F(ServerTest, MalformedRequestsGetTheirExactReply) {
  struct Case {
    std::string request;
    ParseStatus reply;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", ParseStatus::unsupportedTransferEncoding},
      {"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", ParseStatus::versionNotSupported},
      {"GET / HTTP/3.1\r\n\r\n", ParseStatus::versionNotSupported},
      {"GET / HTTP/1.1\r\n\r\n", ParseStatus::missingHost},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ParseStatus::malformedHost},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Name: 1\r\n\r\n", ParseStatus::invalidHeaderName},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\x01b\r\n\r\n", ParseStatus::invalidHeaderValue},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: y\r\n\r\n", ParseStatus::badRequest},
      {"GET /\r\n\r\n", ParseStatus::badRequest},
      {"G(T / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ParseStatus::badRequest},
      {"GET / HTTP/x\r\nHost: 127.0.0.1\r\n\r\n", ParseStatus::badRequest},
      {"GET /%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ParseStatus::badRequest},
      {"GET noslash HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ParseStatus::badRequest},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColon\r\n\r\n", ParseStatus::badRequest},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", ParseStatus::badRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection connection(server.port());
    connection.send(c.request);
    EXPECT_EQ(connection.readUntilClosed(), cannedReplyBytes(c.reply));
  }
}

TEST_F(ServerTest, OversizedHeadGets431) {
  RawConnection connection(server.port());
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n";
  std::thread sender([&] { connection.send(request); });
  const std::string reply = connection.readUntilClosed(std::chrono::seconds(10));
  sender.join();
  EXPECT_EQ(reply, cannedReplyBytes(ParseStatus::headTooLarge));
}

TEST_F(ServerTest, HeadJustUnderTheLimitIsRead) {
  const std::string filler(1048576 + 4096 - 200, 'a');
  RawConnection connection(server.port());
  std::string request = "GET /__lumvera HTTP/1.1\r\nHost: x\r\nX-Big: " + filler + "\r\n\r\n";
  std::thread sender([&] { connection.send(request); });
  auto reply = connection.readReply(false, std::chrono::seconds(10));
  sender.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(ServerTest, ExpectHeader) {
  RawConnection unknown(server.port());
  unknown.send("GET /__lumvera HTTP/1.1\r\nHost: x\r\nExpect: teapot\r\n\r\n");
  auto refused = unknown.readReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 417);
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(unknown.waitForClose());

  RawConnection continued(server.port());
  continued.send("POST /__lumvera HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  auto reply = continued.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);  // no interim reply: nothing reads the body
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(continued.waitForClose());
}

TEST_F(ServerTest, RequestBodiesAreDroppedAndTheConnectionKept) {
  RawConnection connection(server.port());
  connection.send("POST /__lumvera HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
                  "POST /__lumvera HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\n"
                  "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 3; ++i) {
    auto reply = connection.readReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "lumvera-running");
    EXPECT_FALSE(reply->hasHeader("Connection"));
  }
}

// A body framed two ways, or chunked to an HTTP/1.0 server, may end where a
// peer in between thinks it does not: answered, and nothing after it read.
TEST_F(ServerTest, AmbiguousFramingIsAnsweredThenClosed) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* connectionHeader;  // nullptr: none
  };
  const Case cases[] = {
      {"length and chunked",
       "POST /__lumvera HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n",
       "close"},
      {"chunked on HTTP/1.0",
       "POST /__lumvera HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1c\r\nGET /__lumvera HTTP/1.0\r\n\r\n\r\n0\r\n\r\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    connection.send(c.bytes);
    auto reply = connection.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "lumvera-running");
    EXPECT_EQ(reply->header("Connection"), c.connectionHeader ? std::optional<std::string>(c.connectionHeader) : std::nullopt);
    EXPECT_EQ(connection.readUntilClosed(), "");
    EXPECT_TRUE(connection.waitForClose());
  }
}

TEST_F(ServerTest, LargeUnreadBodyClosesTheConnection) {
  RawConnection connection(server.port());
  const std::string body(300 * 1024, 'b');
  std::thread sender([&] {
    connection.send("POST /__lumvera HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  });
  auto reply = connection.readReply();
  sender.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(connection.waitForClose());
}

TEST(ServerFraming, LongBodiesWithoutLengthAreChunkedOrCloseDelimited) {
  const std::string longBody(3000, 'x');
  TestServer server(testing::markerAnd([&](const Request&) { return replyWithBody(longBody); }));
  RawConnection http11(server.port());
  http11.send("GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto chunked = http11.readReply();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked->hasHeader("Content-Length"));
  EXPECT_EQ(chunked->body, longBody);

  RawConnection http10(server.port());
  http10.send("GET /long HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const std::string raw = http10.readUntilClosed();
  auto closeDelimited = testing::parseRawReply(raw);
  ASSERT_TRUE(closeDelimited);
  EXPECT_FALSE(closeDelimited->hasHeader("Content-Length"));
  EXPECT_FALSE(closeDelimited->hasHeader("Connection"));
  EXPECT_EQ(closeDelimited->body, longBody);

  // Exactly the held-back size still gets a length.
  TestServer edge(testing::markerAnd([](const Request&) { return replyWithBody(std::string(2048, 'y')); }));
  auto exact = testing::fetch(edge.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->header("Content-Length"), "2048");
}

TEST(ServerFaults, HandlerFaultClosesOnlyThatConnection) {
  TestServer server([](const Request& request) {
    if (request.encodedPath == "/boom") throw std::runtime_error("boom");
    return replyWithBody("fine");
  });
  testing::StderrCapture capture;
  RawConnection faulty(server.port());
  faulty.send("GET /boom HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(faulty.readUntilClosed(), "");
  const std::regex logLine("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                           "http: panic serving 127\\.0\\.0\\.1:[0-9]+: boom\n");
  const std::string log = capture.waitFor(logLine);
  EXPECT_TRUE(std::regex_search(log, logLine)) << log;
  auto fine = testing::fetch(server.port(), "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, "fine");
}

TEST(ServerClose, CutsIdleAndBusyConnectionsAndFreesThePort) {
  auto server = std::make_unique<TestServer>(echoRoutes());
  const unsigned short port = server->port();
  RawConnection idle(port);
  idle.send("GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.readReply());
  RawConnection halfway(port);
  halfway.send("GET /__lumvera HTTP/1.1\r\nHo");
  // Neither connection's end is waited for: close cuts them both.
  EXPECT_TRUE(testing::endsWithin([&] { server->close(); }));
  EXPECT_TRUE(idle.waitForClose(testing::hangDeadline));
  EXPECT_TRUE(halfway.waitForClose(testing::hangDeadline));
  EXPECT_FALSE(RawConnection(port).isConnected());
  const auto again = bindListener("127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(again.listener) << again.portError.message();
}

TEST(ServerBind, PortTextMustBeAPort) {
  for (std::string address : {"127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x1", "127.0.0.1", "nohost:80"}) {
    const auto bound = bindListener(address);
    EXPECT_FALSE(bound.listener) << address;
    EXPECT_TRUE(bound.portError) << address;
    EXPECT_EQ(bound.resourceFailure, "") << address;
  }
  const auto first = bindListener("127.0.0.1:0");
  ASSERT_TRUE(first.listener);
  const auto port = first.listener->acceptor.local_endpoint().port();
  const auto second = bindListener("127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(second.listener);
  EXPECT_TRUE(second.portError);
}

#ifndef _WIN32
// The accepted side carries the connection options without setting them one
// by one: they come down from the listener.
TEST(ServerBind, AcceptedConnectionsGetNoDelayAndKeepAlive) {
  const auto bound = bindListener("127.0.0.1:0");
  ASSERT_TRUE(bound.listener) << bound.portError.message();
  const auto& listener = bound.listener;
  RawConnection client(listener->acceptor.local_endpoint().port());
  ASSERT_TRUE(client.isConnected());
  const int accepted = ::accept(static_cast<int>(listener->acceptor.native_handle()), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  platform::prepareAcceptedSocket(accepted);
  const auto option = [accepted](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(accepted, level, name, &value, &size);
    return value;
  };
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  ::close(accepted);
}
#endif

TEST_F(ServerUnderLoad, CloseWhileHundredsOfConnectionsAreBusy) {
  constexpr int perKind = 100;
  constexpr int downloads = 20;
  if (!allowDescriptors(2 * (2 * perKind + downloads) + 256)) GTEST_SKIP() << "descriptor limit too low";
  // Sparse: large enough that no download ends before the close.
  std::filesystem::resize_file(tree_.write("big.bin", ""), 256 << 20);

  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < perKind; ++i) {
    auto halfway = std::make_unique<RawConnection>(port());
    halfway->send("GET /echo?halfway HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Part");
    connections.push_back(std::move(halfway));
    auto idle = std::make_unique<RawConnection>(port());
    idle->send("GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle->readReply());
    connections.push_back(std::move(idle));
  }
  for (int i = 0; i < downloads; ++i) {
    auto download = std::make_unique<RawConnection>(port());
    download->send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(receiveSome(download->fd(), 5s)) << "download " << i;
    connections.push_back(std::move(download));
  }
  auto served = testing::fetch(port(), "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);

  const unsigned short closedPort = port();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::endsWithin([&] { server_->close(); }));
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << "[ measure  ] close with " << connections.size() << " busy connections took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  if (testing::runsAtFullSpeed) {
    EXPECT_LT(took, 1s);
  }

  // Every connection ends; the downloads still get the bytes already on
  // their way, so all are read at once until each has ended.
  EXPECT_EQ(countStillOpen(connections, 10s), 0u);
  EXPECT_FALSE(RawConnection(closedPort).isConnected());

  auto again = bindListener("127.0.0.1:" + std::to_string(closedPort));
  EXPECT_TRUE(again.listener) << again.portError.message();
  again.listener.reset();
  connections.clear();
  server_.reset();
  EXPECT_TRUE(descriptorsReturnTo(baseline_)) << openDescriptorCount() << " open, " << baseline_ << " before";
}

}  // namespace
}  // namespace lumvera
