// An in-process server on an ephemeral loopback port, and a raw client that
// reads replies byte for byte.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "site/routes.h"
#include "server/server.h"

namespace lumvera::testing {

class TestServer {
 public:
  explicit TestServer(Handler handler, unsigned threads = 2);
  // Serves with the route table in front of its handlers.
  explicit TestServer(Routes routes, unsigned threads = 2);
  // Serves the static site from webRoot.
  explicit TestServer(const std::string& webRoot, unsigned threads = 2);
  ~TestServer();

  unsigned short port() const { return port_; }
  void close();
  Server& server() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  unsigned short port_ = 0;
  bool closed_ = false;
};

struct RawReply {
  std::string head;  // status line and headers, final empty line included
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (case-insensitive name), nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
  // Header names in the order they came.
  std::vector<std::string> headerNames() const;
};

class RawConnection {
 public:
  explicit RawConnection(unsigned short port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool isConnected() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Reads one reply; HEAD replies and replies framed by nothing are read as
  // the caller says. nullopt on timeout or a closed connection.
  std::optional<RawReply> readReply(bool isHead = false,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Everything until the peer closes (or the timeout).
  std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the peer closed within the timeout (data before the close is dropped).
  bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  void closeWrite();
  int fd() const { return fd_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;
  bool peerClosed_ = false;
};

// One request on a fresh connection; the reply read as a whole.
std::optional<RawReply> fetch(unsigned short port, std::string_view request, bool isHead = false);

// The launcher's table with another catch-all in the site's place.
Routes markerAnd(Handler catchAll);

// Parses a complete reply text (head and body) for tests that read raw bytes.
std::optional<RawReply> parseRawReply(std::string_view text, bool isHead = false);

}  // namespace lumvera::testing
