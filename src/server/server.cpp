#include "server/server.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <exception>
#include <future>
#include <string>

#include "platform/platform.h"
#include "server/awaiting.h"
#include "server/diagnostics.h"

namespace lumvera {

namespace {


// How long a worker busier than another leaves a new connection to it.
// Short: if the other one does not come for it, this one still does.
constexpr std::chrono::milliseconds balancingPause{1};

std::string formatDelay(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

}  // namespace

unsigned serviceThreadCount() {
  // More would only take cores from the browser that loads from them.
  constexpr unsigned mostThreads = 4;
  return std::clamp(platform::usableCoreCount() / 2, 1u, mostThreads);
}

Server::Server(Handler handler, unsigned threadCount)
    : handler_(std::move(handler)), threadCount_(threadCount == 0 ? 1 : threadCount) {}

Server::~Server() { close(); }

// ---- Start and close ---------------------------------------------------------

void Server::start(std::unique_ptr<Listener> listener) { startServing(std::move(listener)); }

bool Server::startServing(std::unique_ptr<Listener> listener) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::idle || !listener) return false;
    phase_ = Phase::starting;
    listener_ = std::move(listener);
  }
  std::exception_ptr failure;
  bool started = false;
  try {
    started = startResources();
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code stopError;
  if (!started) stopError = stopStarted();
  {
    std::lock_guard lock(mutex_);
    if (started) {
      phase_ = Phase::serving;
    } else {
      phase_ = Phase::closed;
      closeError_ = stopError;
    }
  }
  phaseChanged_.notify_all();
  if (failure) std::rethrow_exception(failure);
  return true;
}

void Server::serve(std::unique_ptr<Listener> listener) {
  if (!startServing(std::move(listener))) return;
  std::unique_lock lock(mutex_);
  phaseChanged_.wait(lock, [this] { return phase_ == Phase::closed; });
}

std::error_code Server::close() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  // A start under way gives up at its next step and ends what it began.
  phaseChanged_.wait(lock, [this] { return phase_ != Phase::starting && phase_ != Phase::closing; });
  if (phase_ != Phase::serving) {
    phase_ = Phase::closed;
    phaseChanged_.notify_all();
    return closeError_;
  }
  phase_ = Phase::closing;
  lock.unlock();
  const std::error_code error = stopStarted();
  lock.lock();
  closeError_ = error;
  phase_ = Phase::closed;
  phaseChanged_.notify_all();
  return error;
}

// Each resource is made in the order that lets a failure at any step undo
// the ones before it: reactors and timers first, then the threads, the
// accepting one first. False when a close came first.
bool Server::startResources() {
  for (unsigned i = 0; i < threadCount_; ++i) {
    if (!nextStartStep("reactor")) return false;
    auto worker = std::make_unique<Worker>(handler_, closing_);
    if (i == 0) {
      worker->io = &listener_->io;
      worker->acceptor = &listener_->acceptor;
    } else {
      worker->ownIo = std::make_unique<asio::io_context>(1);
      worker->io = worker->ownIo.get();
      worker->ownAcceptor = shareListener(*listener_, *worker->io);
      worker->acceptor = worker->ownAcceptor.get();
      if (!worker->acceptor) {
        // The first worker accepts for this one. The reactor comes with the
        // first socket object; made here, its failure is a failure to
        // start, not one of some later accept.
        handsOut_ = true;
        asio::ip::tcp::socket reactorUser(*worker->io);
      }
    }
    worker->keepRunning.emplace(worker->io->get_executor());
    workers_.push_back(std::move(worker));
  }
  if (!nextStartStep("timer")) return false;
  for (auto& worker : workers_) {
    retryTimers_.push_back(std::make_unique<asio::steady_timer>(*worker->io));
    worker->retryTimer = retryTimers_.back().get();
    idleReleases_.push_back(std::make_unique<IdleRelease>(*worker->io, nullptr, std::chrono::milliseconds(200),
                                                          &openConnections_));
    worker->idleRelease = idleReleases_.back().get();
  }
  for (auto& worker : workers_) {
    if (!worker->acceptor) continue;
    Worker& accepting = *worker;
    asio::co_spawn(*accepting.io, acceptLoop(accepting),
                   [this, &accepting](std::exception_ptr failure) { acceptLoopEnded(accepting, failure); });
    std::lock_guard lock(mutex_);
    accepting.acceptRuns = true;
  }
  for (auto& worker : workers_) {
    const std::string_view what = worker == workers_.front() ? "accepting thread" : "serving thread";
    if (closing_) return false;
    worker->thread = startThread(what, *worker->io);
  }
  return true;
}

bool Server::nextStartStep(std::string_view what) {
  if (startFault_) startFault_(what);
  return !closing_;
}

// An exception that leaves a handler must not end the thread (and with it
// the process): the rest of the server goes on, and close still finds the
// thread to join.
std::thread Server::startThread(std::string_view what, asio::io_context& io) {
  try {
    if (startFault_) startFault_(what);
    return std::thread([&io, name = std::string(what)] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& failure) {
          logDiagnostic("http: " + name + ": " + failure.what());
        } catch (...) {
          logDiagnostic("http: " + name + ": unknown failure");
        }
      }
    });
  } catch (const std::system_error& failure) {
    throw std::system_error(failure.code(), "starting the " + std::string(what));
  }
}

// Ends whatever start made, whether it finished or not: the accepting side
// first, so that once it has ended no connection reaches a worker whose
// connections were closed; then every connection at once; then the threads.
// A worker without a thread runs what was handed to it here, to its end
// against closed sockets, so that no client waits on a connection nobody
// serves. Returns the failure of closing the listener.
std::error_code Server::stopStarted() {
  closing_ = true;
  std::error_code listenerError;
  const auto closeAcceptor = [this, &listenerError](Worker& worker) {
    if (worker.acceptor) {
      // A waiting accept ends before the close, as a connection's operations do.
      std::error_code error;
      worker.acceptor->cancel(error);
      worker.acceptor->close(error);
      if (error && !listenerError) listenerError = error;
    }
    if (worker.retryTimer) worker.retryTimer->cancel();
    if (worker.idleRelease) worker.idleRelease->stop();
  };
  if (workers_.empty()) {
    std::error_code error;
    listener_->acceptor.close(error);
    return error;
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) runOn(*worker, [&] { closeAcceptor(*worker); });
    else closeAcceptor(*worker);
  }
  {
    std::unique_lock lock(mutex_);
    phaseChanged_.wait(lock, [this] {
      return std::none_of(workers_.begin(), workers_.end(),
                          [](const auto& worker) { return worker->thread.joinable() && worker->acceptRuns; });
    });
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) {
      runOn(*worker, [&worker] {
        worker->context.connections.closeAll();
        worker->keepRunning.reset();
      });
    } else {
      worker->context.connections.closeAll();
      worker->keepRunning.reset();
      runHere(*worker->io);
    }
  }
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  return listenerError;
}

// Runs what is queued on io on the calling thread until nothing is left.
void Server::runHere(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& failure) {
      logDiagnostic(std::string("http: closing: ") + failure.what());
    }
  }
}

// Runs work on the worker's thread and waits for it.
void Server::runOn(Worker& worker, const std::function<void()>& work) {
  std::promise<void> done;
  asio::post(*worker.io, [&work, &done] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// ---- Accepting -----------------------------------------------------------------

// Every worker accepts from the listen queue through its own acceptor and
// serves what it took on its own thread, so a new connection costs no
// hand-over between threads. The system wakes every waiting worker for a
// new connection and whichever comes first takes it; a worker that already
// serves two or more connections more than another that waits for one
// pauses a moment before it accepts, so that a browser's handful of
// connections, arriving together, spread over the threads instead of all
// landing on the one that woke first. The pause holds up this loop alone,
// not the worker's other connections. Where the
// listener cannot be shared, the first worker accepts for all, handing the
// connections to the workers in turn.
asio::awaitable<void> Server::acceptLoop(Worker& worker) {
  std::chrono::milliseconds delay{0};
  std::size_t next = 0;
  while (!closing_ && !acceptStopped_) {
    Worker& target = handsOut_ ? *workers_[next] : worker;
    if (handsOut_) next = (next + 1) % workers_.size();
    std::error_code error;
    std::string failure;
    // Whatever one turn throws (memory running short, say) passes like a
    // temporary accept error: the listener stays, and the loop tries again
    // after a pause.
    try {
      error = co_await acceptOne(worker, target);
      if (!error) {
        delay = std::chrono::milliseconds{0};
        continue;
      }
    } catch (const std::exception& thrown) {
      failure = thrown.what();
    }
    if (closing_ || acceptStopped_) break;
    if (failure.empty()) {
      if (!platform::isTemporaryAcceptError(error)) {
        // The first loop to meet it speaks for the listener; the others end
        // with it.
        if (!acceptStopped_.exchange(true)) {
          logDiagnostic("http: Accept error: " + error.message() + "; no more connections are accepted");
          stopAccepting();
        }
        break;
      }
      failure = error.message();
    }
    delay = delay.count() == 0 ? std::chrono::milliseconds{5} : std::min(delay * 2, std::chrono::milliseconds{1000});
    logDiagnostic("http: Accept error: " + failure + "; retrying in " + formatDelay(delay));
    worker.retryTimer->expires_after(delay);
    co_await worker.retryTimer->async_wait(use);
  }
}

// One connection taken on the worker's acceptor and served on the target's
// thread, or the error that kept it; a stop met on the way ends the turn
// without one.
asio::awaitable<std::error_code> Server::acceptOne(Worker& worker, Worker& target) {
  std::error_code error;
  // Two statements, not one conditional expression: GCC 12 loses the
  // seam's error from such an expression in this coroutine when built
  // with AddressSanitizer's stack-use-after-return checks.
  if (acceptFault_) error = acceptFault_();
  if (error) co_return error;
  if (!handsOut_ && isBusierThanTheOthers(worker)) {
    // The less busy worker, woken for the same connection, takes it
    // meanwhile; after the pause this one takes whatever is left.
    worker.retryTimer->expires_after(balancingPause);
    worker.pausesForOthers.store(true, std::memory_order_relaxed);
    co_await worker.retryTimer->async_wait(use);
    worker.pausesForOthers.store(false, std::memory_order_relaxed);
    if (closing_ || acceptStopped_) co_return error;
  }
  // A connection already waiting is taken at once; the loop waits only
  // when none is.
  asio::ip::tcp::endpoint peer;
  Socket socket = worker.acceptor->accept(*target.io, peer, error);
  if (isWouldBlock(error)) {
    worker.waitsToAccept.store(true, std::memory_order_relaxed);
    auto [acceptError, accepted] = co_await worker.acceptor->async_accept(*target.io, peer, use);
    worker.waitsToAccept.store(false, std::memory_order_relaxed);
    error = acceptError;
    socket = std::move(accepted);
  }
  if (error || closing_) co_return error;
  spawnConnection(target, AcceptedConnection{std::move(socket), peer});
  if (!handsOut_) endOthersPauses(worker);
  // The new connection reads its request before the next accept, and
  // the other workers, woken for the same queue, get their chance at
  // the next connection of a burst.
  if (!handsOut_) co_await asio::post(*worker.io, asio::use_awaitable);
  co_return error;
}

// Whether another worker serves two or more connections fewer than this one
// and waits in its accept: woken for the same new connection, it takes it.
bool Server::isBusierThanTheOthers(const Worker& worker) const {
  const std::size_t mine = worker.open.load(std::memory_order_relaxed);
  if (mine < 2) return false;
  return std::any_of(workers_.begin(), workers_.end(), [mine](const auto& other) {
    return other->waitsToAccept.load(std::memory_order_relaxed) &&
           other->open.load(std::memory_order_relaxed) + 1 < mine;
  });
}

// A worker that paused for this one to take a connection goes back to
// accepting: its pause was for this connection only. Its timer is its own
// thread's to cancel.
void Server::endOthersPauses(const Worker& worker) {
  for (auto& other : workers_) {
    if (other.get() == &worker || !other->pausesForOthers.exchange(false, std::memory_order_relaxed)) continue;
    asio::post(*other->io, [&paused = *other] { paused.retryTimer->cancel(); });
  }
}

// Ends the other workers' accept loops, each on its own thread: closing its
// acceptor makes the accept it waits in fail.
void Server::stopAccepting() {
  for (auto& worker : workers_) {
    if (!worker->acceptor) continue;
    asio::post(*worker->io, [&accepting = *worker] {
      std::error_code ignored;
      accepting.acceptor->cancel(ignored);
      accepting.acceptor->close(ignored);
      accepting.retryTimer->cancel();
    });
  }
}

// However the loop ended, its acceptor is closed (so that, once all are, a
// next start can bind the port) and close learns of the end.
void Server::acceptLoopEnded(Worker& worker, std::exception_ptr failure) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& thrown) {
      logDiagnostic(std::string("http: Accepting ended: ") + thrown.what());
    } catch (...) {
      logDiagnostic("http: Accepting ended by an unknown failure");
    }
  }
  std::error_code ignored;
  worker.acceptor->close(ignored);
  {
    std::lock_guard lock(mutex_);
    worker.acceptRuns = false;
  }
  phaseChanged_.notify_all();
}

// On the accepting thread. The connection counts as open from here until its
// task has ended and its frame and socket are gone.
void Server::spawnConnection(Worker& worker, AcceptedConnection connection) {
  worker.idleRelease->connectionOpened();
  worker.open.fetch_add(1, std::memory_order_relaxed);
  // On the worker's own thread, where the connection ran.
  const auto closed = [&worker] {
    worker.open.fetch_sub(1, std::memory_order_relaxed);
    worker.idleRelease->connectionClosed();
  };
  try {
    asio::co_spawn(*worker.io, serveConnection(std::move(connection), worker.context),
                   [closed](std::exception_ptr) { closed(); });
  } catch (...) {
    closed();
    throw;
  }
}

}  // namespace lumvera
