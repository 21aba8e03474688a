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

// How many threads the launcher serves with: one for every two cores the
// process may run on (its affinity, not the machine's count), at most four.
// The browser that loads from it runs on the same cores: on two, a second
// serving thread served as many requests but at five times the p99 latency
// and fewer 16 KiB files a second.
unsigned serviceThreadCount();

class Server {
 public:
  // Makes nothing yet: the threads and reactors come with start.
  explicit Server(Handler handler, unsigned threadCount = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts serving on threads of the server's own and returns: every
  // serving thread accepts from the listener through a handle of its own
  // and serves what it accepted, the first on the listener's io_context
  // (where the system has no such handles, the first accepts for all). A
  // resource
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
  // the io_context goes before the context they enlist in, and its acceptor
  // before the io_context.
  struct Worker {
    Worker(const Handler& handler, const std::atomic<bool>& closing) : context{handler, closing, {}} {}
    ConnectionContext context;
    std::unique_ptr<asio::io_context> ownIo;  // every worker's but the first, which runs the listener's
    asio::io_context* io = nullptr;
    std::unique_ptr<asio::ip::tcp::acceptor> ownAcceptor;  // the first uses the listener's own
    asio::ip::tcp::acceptor* acceptor = nullptr;           // none where the first accepts for all
    asio::steady_timer* retryTimer = nullptr;
    IdleRelease* idleRelease = nullptr;
    // Connections served here, and whether the accept loop waits for the
    // next one now: the other workers read both to leave a new connection
    // to a less busy one that is there to take it.
    std::atomic<std::size_t> open{0};
    std::atomic<bool> waitsToAccept{false};
    // Whether the accept loop pauses for a less busy worker: the one that
    // takes the next connection ends the pause, so that this worker goes
    // back to accepting at once rather than idling out the pause.
    std::atomic<bool> pausesForOthers{false};
    bool acceptRuns = false;  // guarded by the server's mutex_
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

  asio::awaitable<void> acceptLoop(Worker& worker);
  asio::awaitable<std::error_code> acceptOne(Worker& worker, Worker& target);
  bool isBusierThanTheOthers(const Worker& worker) const;
  void endOthersPauses(const Worker& worker);
  void stopAccepting();
  void acceptLoopEnded(Worker& worker, std::exception_ptr failure);
  void spawnConnection(Worker& worker, AcceptedConnection connection);

  Handler handler_;
  unsigned threadCount_;
  std::atomic<bool> closing_{false};

  std::mutex mutex_;
  std::condition_variable phaseChanged_;
  Phase phase_ = Phase::idle;     // guarded by mutex_
  std::error_code closeError_;    // guarded by mutex_
  // Set by the first accept loop that meets a failure it cannot pass: the
  // others then end as well, so the listener closes as a whole.
  std::atomic<bool> acceptStopped_{false};
  // Whether the first worker accepts for all, the listener having no
  // copies here that other reactors could wait on; set at start.
  bool handsOut_ = false;

  // Declared in the order their parts depend on each other: the listener's
  // io_context (the first worker's) goes before the workers' contexts, the
  // timers on it and on the workers' own before either.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<asio::steady_timer>> retryTimers_;  // one per worker, on its io_context
  IdleRelease::Count openConnections_;
  std::vector<std::unique_ptr<IdleRelease>> idleReleases_;  // one per worker, on its io_context

  std::function<std::error_code()> acceptFault_;
  std::function<void(std::string_view)> startFault_;
};

}  // namespace lumvera
