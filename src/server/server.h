// The HTTP/1 server on an already bound loopback listener: one coroutine per
// connection, each serving thread running an io_context of its own.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "http/handler.h"
#include "server/connection.h"
#include "server/idle_release.h"
#include "server/listener.h"

namespace lumvera {

// How many threads the launcher serves with: one for every two cores. The
// browser that loads from it runs on the same machine; on 2 cores a second
// service thread lost on every figure measured, only adding switches
// between three busy threads.
unsigned serviceThreadCount();

class Server {
 public:
  // Makes nothing yet: the threads and reactors come with start.
  explicit Server(Handler handler, unsigned threadCount = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts serving on threads of the server's own and returns: the first
  // serving thread runs the listener's io_context and accepts. A resource
  // that cannot be had (a thread, a reactor, a timer) throws
  // std::system_error, or std::bad_alloc, naming what failed, once whatever
  // had started has ended again and the listener is closed. A close that
  // comes while it runs makes it give up at its next step. Does nothing when
  // the server is closed already or serves another listener.
  void start(std::unique_ptr<Listener> listener);

  // start, then blocks until the server has been closed.
  void serve(std::unique_ptr<Listener> listener);

  // Stops accepting, closes the listener and every connection at once and
  // waits for the server's threads. Returns the failure of closing the
  // listener, if any. A close while another runs waits for it and returns
  // the same.
  std::error_code close();

  // Tests only, set before start: asked before each accept; an error it
  // returns is handled as if the accept had failed with it, and whatever it
  // throws as if the accept had thrown it.
  void setAcceptFault(std::function<std::error_code()> fault) { acceptFault_ = std::move(fault); }
  // Tests only, set before start: called with the name of each resource
  // start is about to make; whatever it throws is handled as that
  // resource's failure.
  void setStartFault(std::function<void(std::string_view what)> fault) { startFault_ = std::move(fault); }

 private:
  // One serving thread. Its connections' frames live in its io_context, so
  // the io_context goes before the context they enlist in.
  struct Worker {
    Worker(const Handler& handler, const std::atomic<bool>& closing) : context{handler, closing, {}} {}
    ConnectionContext context;
    std::unique_ptr<asio::io_context> ownIo;  // every worker's but the first, which runs the listener's
    asio::io_context* io = nullptr;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::thread thread;
  };

  enum class Phase { idle, starting, serving, closing, closed };

  bool startServing(std::unique_ptr<Listener> listener);
  bool startResources();
  bool nextStartStep(std::string_view what);
  std::thread startThread(std::string_view what, asio::io_context& io);
  std::error_code stopStarted();
  void runOn(Worker& worker, const std::function<void()>& work);
  static void runHere(asio::io_context& io);

  asio::awaitable<void> acceptLoop();
  void acceptLoopEnded(std::exception_ptr failure);
  void spawnConnection(Worker& worker, AcceptedConnection connection);

  Handler handler_;
  unsigned threadCount_;
  std::atomic<bool> closing_{false};

  std::mutex mutex_;
  std::condition_variable phaseChanged_;
  Phase phase_ = Phase::idle;     // guarded by mutex_
  bool acceptLoopRuns_ = false;   // guarded by mutex_
  std::error_code closeError_;    // guarded by mutex_

  // Declared in the order their parts depend on each other: the listener's
  // io_context (the first worker's) goes before the workers' contexts, the
  // timers on it before it.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<asio::steady_timer> retryTimer_;
  std::unique_ptr<IdleRelease> idleRelease_;

  std::function<std::error_code()> acceptFault_;
  std::function<void(std::string_view)> startFault_;
};

}  // namespace lumvera
