// Requests built to cost the server as much as one head can make them cost,
// each with the bound it must meet: what the server holds while their
// clients hang on, how soon a marker request on the same thread is answered
// meanwhile, and how soon a close ends it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "platform/platform.h"
#include "server/hostile_client.h"
#include "support/timing.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::TestServer;

constexpr std::int64_t mebibyte = std::int64_t{1} << 20;

// A head that fills the head limit with what the filler repeats.
std::string headOf(std::string_view requestLine, std::string_view headers, std::string_view filler,
                   std::string_view end, std::size_t size = mebibyte) {
  std::string head(requestLine);
  head += headers;
  while (head.size() + filler.size() + end.size() < size) head += filler;
  head += end;
  return head;
}

struct HostileCase {
  const char* name;
  std::string head;
  int clients;
  bool readsReply;  // false: never reads a byte
  std::int64_t heldBound;  // what the server may hold while they hang on
};

// The start of a request for the file the ranges are asked of.
constexpr std::string_view site = "GET /mebibyte.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::vector<HostileCase> hostileCases() {
  return {
      // About 350,000 one-byte ranges: the whole file, not 54 MB of parts.
      {"one-byte ranges, never read", headOf(site, "Range: bytes=-1", ",-1", "\r\n\r\n"), 10, false, 16 * mebibyte},
      // Each answered, then idle: what the request grew goes back.
      {"210,000 header fields, then idle", headOf(site, "", "a:b\r\n", "\r\n"), 50, true, 16 * mebibyte},
      {"a 1 MiB path, then idle", headOf("GET /", "", "a", " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 50, true,
       16 * mebibyte},
      // Redirected with the path twice in a 2 MiB reply.
      {"a 1 MiB path to redirect, then idle", headOf("GET //", "", "a", " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 8,
       true, 16 * mebibyte},
  };
}

// The worst wait of a few marker requests on fresh connections.
std::chrono::milliseconds worstMarkerWait(unsigned short port) {
  std::chrono::milliseconds worst{0};
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = testing::fetch(port, "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!reply || reply->status != 200) return std::chrono::milliseconds::max();
    worst = std::max(worst, waited);
  }
  return worst;
}

TEST(HostileRequests, EachMeetsItsBound) {
  testing::WebTree tree;
  std::string mebibyteFile(mebibyte, 'm');
  tree.write("mebibyte.bin", mebibyteFile);
  mebibyteFile = {};
  tree.write("small.js", "small");
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    // One thread serves them all, the marker requests included.
    TestServer server{tree.webRoot(), 1};
    ASSERT_LT(worstMarkerWait(server.port()), 5s);
    // What the heap holds, not what it keeps free for later.
    platform::releaseFreeMemory();
    const std::int64_t idle = testing::residentBytes();

    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < c.clients; ++i) {
      clients.push_back(std::make_unique<RawConnection>(server.port()));
      clients.back()->send(c.head);
      if (c.readsReply) {
        ASSERT_TRUE(clients.back()->readReply()) << "client " << i;
      }
    }
    const std::chrono::milliseconds markerWait = worstMarkerWait(server.port());
    platform::releaseFreeMemory();
    const std::int64_t held = testing::residentBytes() - idle;

    const auto closing = std::chrono::steady_clock::now();
    server.close();
    const auto closeTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing);
    std::cout << "[ measure  ] " << c.name << ": held " << held / 1024 << " KiB, marker " << markerWait.count()
              << " ms, close " << closeTime.count() << " ms\n";
    if (testing::residentSizeIsTheCodes) {
      EXPECT_LT(held, c.heldBound);
    }
    // A hang fails in any build: the marker's own fetch gives up after
    // seconds, and close cuts what it waits for.
    EXPECT_NE(markerWait, std::chrono::milliseconds::max());
    if (testing::runsAtFullSpeed) {
      EXPECT_LT(markerWait, 250ms);
      EXPECT_LT(closeTime, 200ms);
    }
  }
}

}  // namespace
}  // namespace lumvera
