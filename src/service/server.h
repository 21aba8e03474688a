// The HTTP/1 server on an already bound loopback listener: one coroutine per
// connection, each thread running an io_context of its own.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "service/idle_release.h"
#include "service/listener.h"
#include "service/routes.h"

namespace lumvera {

// How many threads the launcher serves with: one for every two cores. The
// browser that loads from it runs on the same machine; on 2 cores a second
// service thread lost on every figure measured, only adding switches
// between three busy threads.
unsigned serviceThreadCount();

struct AcceptedConnection;

class Server {
 public:
  // Makes nothing yet: the threads and reactors come with start.
  explicit Server(Routes routes, unsigned threadCount = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts serving on threads of the server's own and returns: the first
  // serving thread runs the listener's io_context and accepts. A resource
  // that cannot be had (a thread, a reactor, a timer) throws
  // std::system_error, or std::bad_alloc, naming what failed; whatever had
  // started is ended again, the listener is closed and close returns at
  // once. Does nothing when the server is closed already or serves another
  // listener.
  void start(std::unique_ptr<Listener> listener);

  // start, then blocks until the server has been closed.
  void serve(std::unique_ptr<Listener> listener);

  // Stops accepting, closes the listener and every connection at once and
  // waits for the server's threads. Returns the failure of closing the
  // listener, if any. A close while another runs waits for it.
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
  struct Worker;

  bool startServing(std::unique_ptr<Listener> listener);
  void startResources();
  std::thread startThread(std::string_view what, std::function<void()> body);
  void endStartedThreads();
  asio::awaitable<void> acceptLoop();
  void acceptLoopEnded(std::exception_ptr failure);
  asio::awaitable<std::error_code> acceptOne(Worker& worker, AcceptedConnection& connection);
  void accepted(Worker& worker, AcceptedConnection connection);
  void spawnConnection(Worker& worker, AcceptedConnection connection);
  void connectionEnded(Worker& worker);
  void handOver(Worker& worker, AcceptedConnection connection);
  void serveHandedOver(Worker& worker);
  void reserveRecord(Worker& worker);
  void askForRecords(Worker& worker, std::size_t needed);
  void keepRecords();
  void stopRecordKeeper();
  void closeConnections();

  Routes routes_;
  unsigned threadCount_;
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable closed_;
  bool serving_ = false;
  bool starting_ = false;
  bool startFailed_ = false;
  bool closeStarted_ = false;
  bool closeDone_ = false;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<Worker>> workers_;  // the first runs the listener's io_context
  std::unique_ptr<asio::steady_timer> retryTimer_;
  std::unique_ptr<IdleRelease> idleRelease_;
  std::promise<void> acceptLoopEnded_;
  std::error_code closeError_;
  std::function<std::error_code()> acceptFault_;
  std::function<void(std::string_view)> startFault_;
  // The thread that makes the reactors' per-socket records ahead of need
  // (see keepRecords).
  std::thread recordKeeper_;
  std::mutex recordMutex_;
  std::condition_variable recordWanted_;
  std::condition_variable recordsMade_;
  bool recordsAsked_ = false;
  bool recordKeeperStopping_ = false;
};

}  // namespace lumvera
