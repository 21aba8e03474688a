// A connection's life against clients that misbehave: thousands kept idle
// between requests, and heads that cannot be read, each answered with its
// exact bytes and the connection closed, while a well-behaved client is
// still served.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/error_reply.h"
#include "server/hostile_client.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::allowDescriptors;
using testing::descriptorsReturnTo;
using ConnectionUnderLoad = testing::HostileClientServer;
using testing::openDescriptorCount;
using testing::residentBytes;
using testing::RawConnection;
using testing::TestServer;
using testing::WellBehavedClient;

TEST_F(ConnectionUnderLoad, ThousandsOfIdleKeepAliveConnections) {
  constexpr int count = 2000;
  // Both ends of every connection live in this process.
  if (!allowDescriptors(2 * count + 256)) GTEST_SKIP() << "descriptor limit below " << 2 * count + 256;

  const std::int64_t before = residentBytes();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < count; ++i) {
    auto connection = std::make_unique<RawConnection>(port());
    ASSERT_TRUE(connection->isConnected()) << "connection " << i;
    connection->send("GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
    idle.push_back(std::move(connection));
  }
  // Every one answered and left open between requests.
  for (auto& connection : idle) {
    auto reply = connection->readReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
  }
  const std::int64_t growth = residentBytes() - before;
  std::cout << "[ measure  ] resident memory per idle keep-alive connection: " << growth / count << " bytes\n";
  RecordProperty("rss_bytes_per_idle_connection", static_cast<int>(growth / count));

  auto fresh = testing::fetch(port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, "<p>home</p>");
  // Idle connections stay usable, however many there are.
  idle.front()->send("GET /echo?again HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto again = idle.front()->readReply();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "again");

  idle.clear();
  EXPECT_TRUE(descriptorsReturnTo(servingBaseline(), 10s)) << openDescriptorCount() << " open";
}

TEST_F(ConnectionUnderLoad, MalformedAndRandomRequestStorm) {
  struct Case {
    std::string request;
    std::string_view reply;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       cannedReplyBytes(ParseStatus::headTooLarge)},
      // Nothing but line ends: the empty lines before a request line count
      // towards the same limit.
      {std::string(2 << 20, '\n'), cannedReplyBytes(ParseStatus::headTooLarge)},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       cannedReplyBytes(ParseStatus::unsupportedTransferEncoding)},
      {"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", cannedReplyBytes(ParseStatus::versionNotSupported)},
      {"GET / HTTP/1.1\r\n\r\n", cannedReplyBytes(ParseStatus::missingHost)},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", cannedReplyBytes(ParseStatus::malformedHost)},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX Y: 1\r\n\r\n", cannedReplyBytes(ParseStatus::invalidHeaderName)},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \x7f\r\n\r\n", cannedReplyBytes(ParseStatus::invalidHeaderValue)},
      {"GET  / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", cannedReplyBytes(ParseStatus::badRequest)},
      {"\x16\x03\x01\x02\xa5\x01\x01\x01\xa1\x03\x03\r\n\r\n", cannedReplyBytes(ParseStatus::badRequest)},  // a TLS hello
  };

  WellBehavedClient client(port());
  constexpr int threads = 4;
  constexpr int rounds = 5;
  std::vector<std::thread> storm;
  std::vector<std::string> failures[threads];
  for (int t = 0; t < threads; ++t) {
    storm.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
          // The oversized heads once per thread: each is a megabyte to send.
          if (i < 2 && round > 0) continue;
          RawConnection connection(port());
          std::thread sender([&] { connection.send(cases[i].request); });
          const std::string reply = connection.readUntilClosed(10s);
          sender.join();
          if (reply != cases[i].reply) failures[t].push_back(cases[i].request.substr(0, 40) + " -> " + reply.substr(0, 80));
        }
      }
    });
  }
  for (auto& thread : storm) thread.join();
  for (const auto& list : failures)
    for (const auto& failure : list) ADD_FAILURE() << failure;

  // Random bytes, each run ended by an empty line so that a head is complete
  // (or refused) and the connection then closes.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(1, 600);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    RawConnection connection(port());
    connection.send(bytes + "\r\n\r\n");
    connection.closeWrite();
    const std::string reply = connection.readUntilClosed(5s);
    EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 ")) << i << ": " << reply.substr(0, 80);
  }

  client.stop();
  EXPECT_GT(client.served(), 0);
  EXPECT_EQ(client.failed(), 0);
  EXPECT_TRUE(descriptorsReturnTo(servingBaseline())) << openDescriptorCount() << " open";
}

}  // namespace
}  // namespace lumvera
