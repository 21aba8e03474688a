// Closing after a reply while the client still sends: the reply arrives
// whole, with no reset, and a stop still ends such a connection at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <atomic>
#include <thread>

#include "server/staged_close.h"
#include "site/site_fixture.h"
#include "support/test_server.h"
#include "support/timing.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::TestServer;

constexpr std::int64_t bigSize = 8 << 20;

TEST(StagedClose, ReplyArrivesWholeDespiteUnreadBytes) {
  testing::WebTree tree;
  std::filesystem::resize_file(tree.write("big.bin", ""), bigSize);
  TestServer server{tree.webRoot()};
  const std::string junk(300 * 1024, 'j');
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::int64_t bodyLength;
  };
  const Case cases[] = {
      {"close asked", "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + junk, 200, bigSize},
      {"HTTP/1.0", "GET /big.bin HTTP/1.0\r\n\r\n" + junk, 200, bigSize},
      {"bad request", "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Name: x\r\n\r\n" + junk, 400, -1},
      {"body over the drop limit",
       "POST /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(3 * junk.size()) +
           "\r\n\r\n" + junk + junk + junk,
       200, bigSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    std::thread sender([&] { connection.send(c.request); });
    const std::string received = connection.readUntilClosed(testing::hangDeadline);
    sender.join();
    const auto reply = testing::parseRawReply(received);
    ASSERT_TRUE(reply) << received.substr(0, 200);
    EXPECT_EQ(reply->status, c.status);
    if (c.bodyLength >= 0) EXPECT_EQ(static_cast<std::int64_t>(reply->body.size()), c.bodyLength);
  }
}

// A client that asked for the close itself and sent nothing past its
// request sends nothing more: its socket is closed with the reply, not held
// for the client's own close, so a byte sent after all gets a reset.
TEST(StagedClose, ClientThatAskedForTheCloseIsNotWaitedFor) {
  testing::WebTree tree;
  tree.write("small.js", "small");
  TestServer server{tree.webRoot()};
  const char* const requests[] = {
      "GET /small.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      "GET /small.js HTTP/1.0\r\n\r\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    RawConnection connection(server.port());
    connection.send(request);
    const auto reply = testing::parseRawReply(connection.readUntilClosed(testing::hangDeadline));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "small");
    ASSERT_EQ(::send(connection.fd(), "x", 1, MSG_NOSIGNAL), 1);
    // Only a hang-up or an error ends the wait: the end of the reply is
    // read already.
    pollfd reset{connection.fd(), 0, 0};
    ASSERT_EQ(::poll(&reset, 1, static_cast<int>(testing::hangDeadline.count() * 1000)), 1);
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(connection.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    // A reset after the server's end comes as a broken pipe.
    EXPECT_EQ(error, EPIPE);
  }
}

// A client that goes on sending after its reply is drained only so long:
// then, or at a stop, the connection ends.
TEST(StagedClose, EndsAtItsBoundsOrAtAStop) {
  testing::WebTree tree;
  tree.write("small.js", "small");
  const std::string head = "POST /small.js HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000\r\n\r\n";
  const std::string slice(64 * 1024, 'b');
  {
    // Past the drop limit and then the drain's bytes: the server closes,
    // and the client's sends begin to fail.
    TestServer server{tree.webRoot()};
    RawConnection connection(server.port());
    connection.send(head);
    std::size_t sent = 0;
    std::thread sender([&] {
      for (ssize_t n; (n = ::send(connection.fd(), slice.data(), slice.size(), MSG_NOSIGNAL)) > 0;) sent += n;
    });
    auto reply = connection.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(testing::endsWithin([&] { sender.join(); }));
    EXPECT_GT(sent, stagedCloseBytes);
  }
  {
    TestServer server{tree.webRoot()};
    RawConnection connection(server.port());
    // Over the drop limit, so the reply comes at once and the drain begins.
    std::string body;
    for (int i = 0; i < 5; ++i) body += slice;
    connection.send(head + body);
    auto reply = connection.readReply();
    ASSERT_TRUE(reply);
    // The server now drains what the client might still send; a stop cuts it.
    const auto started = std::chrono::steady_clock::now();
    server.close();
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "[ measure  ] stop during a staged close: "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
    if (testing::runsAtFullSpeed) EXPECT_LT(took, 200ms);
    EXPECT_TRUE(connection.waitForClose(testing::hangDeadline));
  }
}

}  // namespace
}  // namespace lumvera
