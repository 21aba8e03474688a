// Clients that misbehave on purpose, for the suites of the pieces they
// strain: a server on a web root with an "/echo" route, a well-behaved client to run beside them, and descriptor counts to
// show that nothing is left behind.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "site/site.h"
#include "site/site_fixture.h"

namespace lumvera::testing {

using namespace std::chrono_literals;

inline std::size_t openDescriptorCount() {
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
inline bool descriptorsReturnTo(std::size_t baseline, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (openDescriptorCount() > baseline) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The count once it has stopped falling: the server closes its end of a
// connection shortly after the client has closed its own.
inline std::size_t settledDescriptorCount() {
  std::size_t count = openDescriptorCount();
  for (int steady = 0, tries = 0; steady < 5 && tries < 200; ++tries) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = openDescriptorCount();
    steady = now == count ? steady + 1 : 0;
    count = now;
  }
  return count;
}

inline std::int64_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// Raises the soft descriptor limit towards the hard one; false when even the
// hard limit is below what the test needs.
inline bool allowDescriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Waits until at least one byte can be read, and reads what is there.
inline bool receiveSome(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  return ::recv(fd, buffer, sizeof buffer, 0) > 0;
}

// Reads every connection at once, dropping the bytes, until each has been
// closed by its peer; returns how many were still open at the deadline.
inline std::size_t countStillOpen(const std::vector<std::unique_ptr<RawConnection>>& connections,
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

// A server on a web root, and "/echo" answering with the request's query so
// the order of replies shows. Each file's suite takes it under its own name
// (using RequestReaderUnderLoad = HostileClientServer).
class HostileClientServer : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("index.html", "<p>home</p>");
    baseline_ = openDescriptorCount();
    server_ = std::make_unique<TestServer>(testing::markerAnd([site = Site{tree_.webRoot()}](const Request& request) {
      if (request.encodedPath != "/echo") return serveSite(request, site);
      Reply reply;
      reply.setHeader("Content-Type", "text/plain; charset=utf-8");
      reply.body = std::string(request.query);
      return reply;
    }));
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

}  // namespace lumvera::testing
