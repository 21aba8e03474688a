// The HTTP/1 server on an already bound loopback listener: one coroutine per
// connection, each thread running an io_context of its own.
#pragma once

// A standard header before any of asio's: asio picks its allocation
// functions by what the standard library has declared when its configuration
// is read, and every file must pick the same (aligned_alloc/free against
// operator new/delete otherwise).
#include <cstddef>

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "service/idle_release.h"
#include "service/routes.h"

namespace lumvera {

struct Listener {
  asio::io_context io{1};
  asio::ip::tcp::acceptor acceptor{io};
};

// Binds "ip:port" with the backlog SOMAXCONN, its handle kept from child
// processes. Every failure comes back alike as an error.
std::unique_ptr<Listener> bindListener(std::string_view address, std::error_code& error);

// How many threads the launcher serves with: one for every two cores. The
// browser that loads from it runs on the same machine; on 2 cores a second
// service thread lost on every figure measured, only adding switches
// between three busy threads.
unsigned serviceThreadCount();

class Server {
 public:
  explicit Server(Routes routes, unsigned threadCount = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until the server is closed; blocks the calling thread, which
  // accepts connections and hands each to one of the serving threads.
  // Returns at once when the server is closed already or serves another
  // listener.
  void serve(std::unique_ptr<Listener> listener);

  // Stops accepting, closes the listener and every connection at once.
  // Returns the failure of closing the listener, if any.
  std::error_code close();

  // Tests only, set before serve: asked before each accept; an error it
  // returns is handled as if the accept had failed with it.
  void setAcceptFault(std::function<std::error_code()> fault) { acceptFault_ = std::move(fault); }

 private:
  struct Worker;

  asio::awaitable<void> acceptLoop();
  void handOver(Worker& worker, asio::ip::tcp::socket socket);
  void closeConnections();

  Routes routes_;
  unsigned threadCount_;
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  bool serving_ = false;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<asio::steady_timer> retryTimer_;
  std::unique_ptr<IdleRelease> idleRelease_;
  // Keeps the accepting thread running after the accept loop has ended by
  // itself, so that close can still reach it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> acceptGuard_;
  std::promise<void> acceptLoopEnded_;
  std::error_code closeError_;
  std::function<std::error_code()> acceptFault_;
};

}  // namespace lumvera
