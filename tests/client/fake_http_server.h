// A scripted HTTP peer on an ephemeral loopback port, served on a thread of
// its own, for driving the client against exact reply bytes.
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumvera::fixtures {

struct FakeReply {
  std::string bytes;
  // Keep the connection open after the bytes, saying nothing more, until
  // the client gives up.
  bool staysOpen = false;
};

class FakeHttpServer {
 public:
  // Each connection's request head goes to the handler; its reply is written
  // back as given.
  using Handler = std::function<FakeReply(const std::string& requestHead)>;

  explicit FakeHttpServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  explicit FakeHttpServer(FakeReply reply)
      : FakeHttpServer([reply](const std::string&) { return reply; }) {}

  ~FakeHttpServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  int connectionCount() const { return connections_; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asTuple);
      if (ec) co_return;
      ++connections_;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    std::string request;
    std::array<char, 4096> chunk;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      auto [ec, count] = co_await socket.async_read_some(asio::buffer(chunk), asTuple);
      if (ec) break;
      request.append(chunk.data(), count);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    auto reply = handler_(request);
    co_await asio::async_write(socket, asio::buffer(reply.bytes), asTuple);
    asio::error_code ignored;
    if (!reply.staysOpen) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // Wait for the client to close first, so that closing never resets a
    // connection whose reply is still unread.
    for (;;) {
      auto [ec, count] = co_await socket.async_read_some(asio::buffer(chunk), asTuple);
      if (ec) break;
    }
  }

  Handler handler_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> connections_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A reply head (status line and fields, each ending in CR LF) completed with
// the body's "Content-Length", the blank line and the body.
inline std::string withLength(std::string_view head, std::string_view body) {
  return std::string(head) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

}  // namespace lumvera::fixtures
