// Clients that misbehave on purpose: many idle connections, slow and endless
// heads, malformed and random requests, pipelining, and a close while all of
// that is going on. Each test checks that a well-behaved client is still
// served meanwhile and that no descriptor is left behind afterwards.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/site.h"
#include "service/site_fixture.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::TestServer;
using testing::WebTree;

std::size_t openDescriptorCount() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count - 1;  // the directory stream's own descriptor
}

// Connections are closed by the server after the client's close arrives, so
// the count comes back a moment later.
bool descriptorsReturnTo(std::size_t baseline, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (openDescriptorCount() > baseline) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The count once it has stopped falling: the server closes its end of a
// connection shortly after the client has closed its own.
std::size_t settledDescriptorCount() {
  std::size_t count = openDescriptorCount();
  for (int steady = 0, tries = 0; steady < 5 && tries < 200; ++tries) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = openDescriptorCount();
    steady = now == count ? steady + 1 : 0;
    count = now;
  }
  return count;
}

std::int64_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// Raises the soft descriptor limit towards the hard one; false when even the
// hard limit is below what the test needs.
bool allowDescriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Waits until at least one byte can be read, and reads what is there.
bool receiveSome(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  return ::recv(fd, buffer, sizeof buffer, 0) > 0;
}

// Reads every connection at once, dropping the bytes, until each has been
// closed by its peer; returns how many were still open at the deadline.
std::size_t countStillOpen(const std::vector<std::unique_ptr<RawConnection>>& connections,
                           std::chrono::milliseconds timeout) {
  std::vector<pollfd> open;
  for (const auto& connection : connections) open.push_back({connection->fd(), POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
    if (::poll(open.data(), open.size(), 100) < 0) break;
    std::erase_if(open, [](const pollfd& p) {
      if (p.revents == 0) return false;
      char buffer[65536];
      const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    });
  }
  return open.size();
}

// A client that keeps asking for the marker on fresh connections while a
// test misbehaves, and counts how it fared.
class WellBehavedClient {
 public:
  explicit WellBehavedClient(unsigned short port)
      : thread_([this, port] {
          while (!stop_) {
            auto reply = testing::fetch(port, "GET /__lumvera HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            (reply && reply->status == 200 && reply->body == "lumvera-running" ? served_ : failed_)++;
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~WellBehavedClient() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int served() const { return served_; }
  int failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

// A web root with a large (sparse) file to download, and "/echo" answering
// with the request's query so the order of replies shows.
class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("index.html", "<p>home</p>");
    std::filesystem::resize_file(tree_.write("big.bin", ""), 256 << 20);
    baseline_ = openDescriptorCount();
    server_ = std::make_unique<TestServer>(Routes{[site = siteRoutes(Site{tree_.webRoot()})](const Request& request) {
      if (request.receivedPath != "/echo") return site.site(request);
      Reply reply;
      reply.setHeader("Content-Type", "text/plain; charset=utf-8");
      reply.body = std::string(request.query);
      return reply;
    }});
    // A few exchanges first: each worker thread sets up its event loop's
    // descriptors with its first connection, and those stay.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(testing::fetch(port(), "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n"));
    serving_ = settledDescriptorCount();
  }

  unsigned short port() const { return server_->port(); }
  // Descriptors of the running server and this test, once every client has gone.
  std::size_t servingBaseline() const { return serving_; }

  WebTree tree_;
  std::size_t baseline_ = 0;
  std::size_t serving_ = 0;
  std::unique_ptr<TestServer> server_;
};

TEST_F(HostileClientTest, ThousandsOfIdleKeepAliveConnections) {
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

TEST_F(HostileClientTest, SlowAndEndlessHeadsDoNotBlockOthers) {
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

TEST_F(HostileClientTest, MalformedAndRandomRequestStorm) {
  const std::string block = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  auto statusError = [&](std::string status, std::string text) {
    return "HTTP/1.1 " + status + ": " + text + block + status + ": " + text;
  };
  const std::string badRequest = "HTTP/1.1 400 Bad Request" + block + "400 Bad Request";
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large" + block + "431 Request Header Fields Too Large"},
      // Nothing but line ends: the empty lines before a request line count
      // towards the same limit.
      {std::string(2 << 20, '\n'),
       "HTTP/1.1 431 Request Header Fields Too Large" + block + "431 Request Header Fields Too Large"},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + block + "Unsupported transfer encoding"},
      {"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", statusError("505 HTTP Version Not Supported", "unsupported protocol version")},
      {"GET / HTTP/1.1\r\n\r\n", statusError("400 Bad Request", "missing required Host header")},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", statusError("400 Bad Request", "malformed Host header")},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX Y: 1\r\n\r\n", statusError("400 Bad Request", "invalid header name")},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \x7f\r\n\r\n", statusError("400 Bad Request", "invalid header value")},
      {"GET  / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", badRequest},
      {"\x16\x03\x01\x02\xa5\x01\x01\x01\xa1\x03\x03\r\n\r\n", badRequest},  // a TLS hello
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
          // The oversized heads once per thread: each costs 500 ms of lingering.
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

TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInOrder) {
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

// A reader that keeps up never makes the server wait for the socket, so a
// download must still leave its thread to the others now and then: here one
// thread serves everything, accepts included.
TEST_F(HostileClientTest, DownloadThatKeepsUpHoldsUpNoOneElse) {
  std::filesystem::resize_file(tree_.write("huge.bin", ""), std::int64_t{16} << 30);
  TestServer single(tree_.webRoot(), 1);
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> received{0};
  std::thread reader([&] {
    RawConnection download(single.port());
    download.send("GET /huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char buffer[65536];
    while (!stop) {
      const ssize_t n = ::recv(download.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received += n;
    }
  });
  // Once the connection's windows have grown, sendfile stops running into
  // a full socket.
  while (received < (256 << 20)) std::this_thread::sleep_for(1ms);

  std::vector<std::chrono::milliseconds> latencies;
  for (int i = 0; i < 9; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = testing::fetch(single.port(), "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply);
    latencies.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
  }
  std::sort(latencies.begin(), latencies.end());
  std::cout << "[ measure  ] marker during a download: median " << latencies[4].count() << " ms, worst "
            << latencies.back().count() << " ms\n";
  EXPECT_LT(latencies[4], 150ms);

  const auto started = std::chrono::steady_clock::now();
  single.close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  stop = true;
  reader.join();
  EXPECT_LT(received, std::int64_t{16} << 30) << "the download was cut by the close";
}

TEST_F(HostileClientTest, CloseWhileHundredsOfConnectionsAreBusy) {
  constexpr int perKind = 100;
  constexpr int downloads = 20;
  if (!allowDescriptors(2 * (2 * perKind + downloads) + 256)) GTEST_SKIP() << "descriptor limit too low";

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
  server_->close();
  const auto took = std::chrono::steady_clock::now() - started;
  std::cout << "[ measure  ] close with " << connections.size() << " busy connections took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, 1s);

  // Every connection ends; the downloads still get the bytes already on
  // their way, so all are read at once until each has ended.
  EXPECT_EQ(countStillOpen(connections, 10s), 0u);
  EXPECT_FALSE(RawConnection(closedPort).isConnected());

  std::error_code error;
  auto again = bindListener("127.0.0.1:" + std::to_string(closedPort), error);
  EXPECT_TRUE(again) << error.message();
  again.reset();
  connections.clear();
  server_.reset();
  EXPECT_TRUE(descriptorsReturnTo(baseline_)) << openDescriptorCount() << " open, " << baseline_ << " before";
}

}  // namespace
}  // namespace lumvera
