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


std::string formatDelay(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

}  // namespace

unsigned serviceThreadCount() {
  // More would only take cores from the browser that loads from them.
  constexpr unsigned mostThreads = 4;
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, mostThreads);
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
    } else {
      worker->ownIo = std::make_unique<asio::io_context>(1);
      worker->io = worker->ownIo.get();
      // The reactor comes with the first socket object; made here, its
      // failure is a failure to start, not one of some later accept.
      asio::ip::tcp::socket reactorUser(*worker->io);
    }
    worker->keepRunning.emplace(worker->io->get_executor());
    workers_.push_back(std::move(worker));
  }
  if (!nextStartStep("timer")) return false;
  retryTimer_ = std::make_unique<asio::steady_timer>(listener_->io);
  idleRelease_ = std::make_unique<IdleRelease>(listener_->io);
  asio::co_spawn(listener_->io, acceptLoop(), [this](std::exception_ptr failure) { acceptLoopEnded(failure); });
  {
    std::lock_guard lock(mutex_);
    acceptLoopRuns_ = true;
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
  const auto closeListener = [this, &listenerError] {
    // A waiting accept ends before the close, as a connection's operations do.
    std::error_code ignored;
    listener_->acceptor.cancel(ignored);
    listener_->acceptor.close(listenerError);
    if (retryTimer_) retryTimer_->cancel();
    if (idleRelease_) idleRelease_->stop();
  };
  const bool accepting = !workers_.empty() && workers_.front()->thread.joinable();
  if (accepting) {
    runOn(*workers_.front(), closeListener);
    std::unique_lock lock(mutex_);
    phaseChanged_.wait(lock, [this] { return !acceptLoopRuns_; });
  } else {
    closeListener();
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

// Connections go to the workers in turn, each accepted straight onto the
// io_context of the worker that serves it.
asio::awaitable<void> Server::acceptLoop() {
  std::size_t next = 0;
  std::chrono::milliseconds delay{0};
  while (!closing_) {
    Worker& worker = *workers_[next];
    next = (next + 1) % workers_.size();
    std::error_code error;
    std::string failure;
    // Whatever one turn throws (memory running short, say) passes like a
    // temporary accept error: the listener stays, and the loop tries again
    // after a pause.
    try {
      // Two statements, not one conditional expression: GCC 12 loses the
      // seam's error from such an expression in this coroutine when built
      // with AddressSanitizer's stack-use-after-return checks.
      if (acceptFault_) error = acceptFault_();
      if (!error) {
        // A connection already waiting is taken at once, so a burst is taken
        // off the listener without a reactor round per connection; the loop
        // waits only when none is.
        asio::ip::tcp::endpoint peer;
        asio::ip::tcp::socket socket = listener_->acceptor.accept(*worker.io, peer, error);
        if (isWouldBlock(error)) {
          auto [acceptError, accepted] = co_await listener_->acceptor.async_accept(*worker.io, peer, use);
          error = acceptError;
          socket = std::move(accepted);
        }
        if (!error && !closing_) {
          delay = std::chrono::milliseconds{0};
          spawnConnection(worker, AcceptedConnection{std::move(socket), peer});
          continue;
        }
      }
    } catch (const std::exception& thrown) {
      failure = thrown.what();
    }
    if (closing_) break;
    if (failure.empty()) {
      if (!platform::isTemporaryAcceptError(error)) {
        logDiagnostic("http: Accept error: " + error.message() + "; no more connections are accepted");
        break;
      }
      failure = error.message();
    }
    delay = delay.count() == 0 ? std::chrono::milliseconds{5} : std::min(delay * 2, std::chrono::milliseconds{1000});
    logDiagnostic("http: Accept error: " + failure + "; retrying in " + formatDelay(delay));
    retryTimer_->expires_after(delay);
    co_await retryTimer_->async_wait(use);
  }
}

// However the loop ended, the listener is closed (so a next start can bind
// the port) and close learns of the end.
void Server::acceptLoopEnded(std::exception_ptr failure) {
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
  listener_->acceptor.close(ignored);
  {
    std::lock_guard lock(mutex_);
    acceptLoopRuns_ = false;
  }
  phaseChanged_.notify_all();
}

// On the accepting thread. The connection counts as open from here until its
// task has ended and its frame and socket are gone.
void Server::spawnConnection(Worker& worker, AcceptedConnection connection) {
  idleRelease_->connectionOpened();
  try {
    asio::co_spawn(*worker.io, serveConnection(std::move(connection), worker.context),
                   [this](std::exception_ptr) { idleRelease_->connectionClosed(); });
  } catch (...) {
    idleRelease_->connectionClosed();
    throw;
  }
}

}  // namespace lumvera
