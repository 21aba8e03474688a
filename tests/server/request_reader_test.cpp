// Reading requests off a connection: heads that come slowly or never end
// hold up no one else, and pipelined requests are read one after another
// from what arrived together.
#include <gtest/gtest.h>

#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "server/hostile_client.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using RequestReaderUnderLoad = testing::HostileClientServer;
using testing::RawConnection;
using testing::WellBehavedClient;

TEST_F(RequestReaderUnderLoad, SlowAndEndlessHeadsDoNotBlockOthers) {
  WellBehavedClient client(port());
  // Never finishes its head: the server waits (there are no time limits)
  // without holding anyone else up.
  RawConnection endless(port());
  endless.send("GET /echo?endless HTTP/1.1\r\nHost: 127.0.0.1\r\nX-More: ");

  RawConnection trickle(port());
  const std::string request = "GET /echo?slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (char c : request) {
    trickle.send(std::string_view(&c, 1));
    std::this_thread::sleep_for(2ms);
  }
  auto reply = trickle.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "slow");

  endless.send("a");
  EXPECT_FALSE(endless.readReply(false, 200ms));
  client.stop();
  EXPECT_GT(client.served(), 0);
  EXPECT_EQ(client.failed(), 0);
  // Only now does the endless head get its end.
  endless.send("\r\n\r\n");
  auto late = endless.readReply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "endless");
}

TEST_F(RequestReaderUnderLoad, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection connection(port());
  std::string burst;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: burst += "GET /echo?" + n + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; break;
      case 1: burst += "HEAD /echo?" + n + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; break;
      case 2: burst += "POST /echo?" + n + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello"; break;
      default:
        burst += "PUT /echo?" + n + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    }
  }
  connection.send(burst);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const bool isHead = i % 4 == 1;
    auto reply = connection.readReply(isHead);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    if (isHead) {
      EXPECT_EQ(reply->header("Content-Length"), std::to_string(std::to_string(i).size()));
    } else {
      EXPECT_EQ(reply->body, std::to_string(i));
    }
  }
  // Still open for more.
  connection.send("GET /echo?last HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto last = connection.readReply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "last");
}

// Large in-memory replies to pipelined requests arrive whole and in order,
// and the connection goes on after them. The requests go from a thread of
// their own: the server reads the next only once a reply has gone.
TEST_F(RequestReaderUnderLoad, LargePipelinedRepliesArriveWholeAndInOrder) {
  RawConnection connection(port());
  const std::string large(900 * 1024, 'a');
  std::string burst;
  for (char tag = 'a'; tag < 'i'; ++tag)
    burst += "GET /echo?" + std::string(1, tag) + large + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  burst += "GET /echo?next HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::thread sender([&] { connection.send(burst); });
  std::vector<std::optional<testing::RawReply>> replies;
  for (int i = 0; i < 9; ++i) replies.push_back(connection.readReply());
  sender.join();
  for (char tag = 'a'; tag < 'i'; ++tag) {
    SCOPED_TRACE(tag);
    const auto& reply = replies[static_cast<std::size_t>(tag - 'a')];
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body == std::string(1, tag) + large) << reply->body.size() << " bytes";
  }
  ASSERT_TRUE(replies.back());
  EXPECT_EQ(replies.back()->body, "next");
}

}  // namespace
}  // namespace lumvera
