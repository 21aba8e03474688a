#include "service/server.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "service/connection.h"
#include "service/diagnostics.h"

namespace lumvera {

namespace {

constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);

// asio takes any descriptor it is given for a possible copy of another, so
// it would make it non-blocking once more and take it off the reactor before
// closing it. A socket the accept has just made, non-blocking already, is
// neither: told so, asio makes neither call.
class FreshSocket : public asio::ip::tcp::socket {
 public:
  FreshSocket(asio::io_context& io, std::intptr_t handle, std::error_code& error) : asio::ip::tcp::socket(io) {
    assign(asio::ip::tcp::v4(), static_cast<native_handle_type>(handle), error);
    if (error) {
      asio::detail::socket_ops::state_type unowned = 0;
      std::error_code ignored;
      asio::detail::socket_ops::close(static_cast<native_handle_type>(handle), unowned, true, ignored);
      return;
    }
    auto& state = impl_.get_implementation().state_;
    state = static_cast<asio::detail::socket_ops::state_type>(
        (state & ~asio::detail::socket_ops::possible_dup) | asio::detail::socket_ops::non_blocking);
  }
};

std::string formatDelay(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

}  // namespace

struct Server::Worker {
  Worker(const Routes& routes, const std::atomic<bool>& closing) : connectionContext{routes, closing, {}} {}

  ConnectionContext connectionContext;
  asio::io_context* io = nullptr;  // the listener's for the first worker, else owned
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  std::unique_ptr<asio::io_context> owned;  // all but the first worker's
  // Accepted sockets on their way from the accepting thread, and those the
  // worker takes over from them; both keep their storage, so handing one
  // over allocates nothing. Declared after the io_context, so any left go
  // before it does.
  std::mutex handOverMutex;
  std::vector<AcceptedConnection> handedOver;
  std::vector<AcceptedConnection> taken;
  // Connections open on this worker's reactor, and how many per-socket
  // records it was last asked to hold (the accepting thread's), and has
  // been given (the record keeper's).
  std::atomic<std::size_t> live{0};
  std::size_t recordsAsked = 0;
  std::atomic<std::size_t> recordsWanted{0};
  std::atomic<std::size_t> recordsMade{0};
};

unsigned serviceThreadCount() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

Server::Server(Routes routes, unsigned threadCount)
    : routes_(std::move(routes)), threadCount_(threadCount == 0 ? 1 : threadCount) {}

Server::~Server() { close(); }

void Server::start(std::unique_ptr<Listener> listener) { startServing(std::move(listener)); }

bool Server::startServing(std::unique_ptr<Listener> listener) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || serving_ || !listener) return false;
    serving_ = true;
    starting_ = true;
    listener_ = std::move(listener);
  }
  try {
    startResources();
  } catch (...) {
    endStartedThreads();
    std::error_code ignored;
    listener_->acceptor.close(ignored);
    {
      std::lock_guard lock(mutex_);
      starting_ = false;
      startFailed_ = true;
    }
    started_.notify_all();
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    starting_ = false;
  }
  started_.notify_all();
  return true;
}

void Server::startResources() {
  for (unsigned i = 0; i < threadCount_; ++i) {
    if (startFault_) startFault_("reactor");
    auto worker = std::make_unique<Worker>(routes_, closing_);
    if (i == 0) {
      worker->io = &listener_->io;
    } else {
      worker->owned = std::make_unique<asio::io_context>(1);
      worker->io = worker->owned.get();
      // The reactor comes with the first socket object; made here, its
      // failure is a failure to start, not one of some later accept.
      asio::ip::tcp::socket reactorUser(*worker->io);
    }
    worker->guard.emplace(worker->io->get_executor());
    workers_.push_back(std::move(worker));
  }
  if (startFault_) startFault_("timer");
  retryTimer_ = std::make_unique<asio::steady_timer>(listener_->io);
  idleRelease_ = std::make_unique<IdleRelease>(listener_->io);
  if (platform::reactorKeepsSocketRecords()) {
    for (auto& worker : workers_) askForRecords(*worker, 0);
    recordKeeper_ = startThread("socket record thread", [this] { keepRecords(); });
  }
  asio::co_spawn(listener_->io, acceptLoop(), [this](std::exception_ptr failure) { acceptLoopEnded(failure); });
  for (auto& worker : workers_) {
    asio::io_context& io = *worker->io;
    worker->thread = startThread(worker == workers_.front() ? "accepting thread" : "serving thread", [&io] { io.run(); });
  }
}

// An exception that leaves a handler must not end the thread (and with it
// the process): the rest of the server goes on, and close still finds the
// thread to join.
std::thread Server::startThread(std::string_view what, std::function<void()> body) {
  try {
    if (startFault_) startFault_(what);
    return std::thread([body = std::move(body), name = std::string(what)] {
      for (;;) {
        try {
          body();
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

// Ends what start had begun before it failed. Nothing is accepted yet.
void Server::endStartedThreads() {
  stopRecordKeeper();
  for (auto& worker : workers_) {
    worker->guard.reset();
    if (worker->thread.joinable()) {
      worker->io->stop();
      worker->thread.join();
    }
  }
}

void Server::serve(std::unique_ptr<Listener> listener) {
  if (!startServing(std::move(listener))) return;
  std::unique_lock lock(mutex_);
  closed_.wait(lock, [this] { return closeDone_; });
}

asio::awaitable<void> Server::acceptLoop() {
  std::size_t next = 0;
  std::chrono::milliseconds delay{0};
  while (!closing_) {
    Worker& worker = *workers_[next];
    next = (next + 1) % workers_.size();
    std::error_code error;
    std::string failure;
    // Whatever one turn throws (memory running short while a socket is
    // handed over, say) passes like a temporary accept error: the listener
    // stays, and the loop tries again after a pause.
    try {
      // Two statements, not one conditional expression: GCC 12 loses the
      // seam's error from such an expression in this coroutine when built
      // with AddressSanitizer's stack-use-after-return checks.
      if (acceptFault_) error = acceptFault_();
      if (!error && platform::reactorKeepsSocketRecords()) reserveRecord(worker);
      if (!error) {
        AcceptedConnection connection{asio::ip::tcp::socket(*worker.io), {}};
        error = co_await acceptOne(worker, connection);
        if (!error) {
          delay = std::chrono::milliseconds{0};
          accepted(worker, std::move(connection));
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
  acceptLoopEnded_.set_value();
}

// Where the listener has a ready state, the connection is taken off it at
// once, and the loop waits only when none is waiting.
asio::awaitable<std::error_code> Server::acceptOne(Worker& worker, AcceptedConnection& connection) {
  if (!platform::takesReadyConnections()) {
    auto [error] = co_await listener_->acceptor.async_accept(connection.socket, connection.peer, use);
    co_return error;
  }
  const auto listener = static_cast<std::intptr_t>(listener_->acceptor.native_handle());
  for (;;) {
    std::error_code error;
    std::size_t length = connection.peer.capacity();
    const std::intptr_t handle = platform::takeConnection(listener, connection.peer.data(), length, error);
    if (handle >= 0) {
      connection.peer.resize(length);
      connection.socket = FreshSocket(*worker.io, handle, error);
      co_return error;
    }
    if (error != std::errc::operation_would_block && error != std::errc::resource_unavailable_try_again)
      co_return error;
    auto [waitError] = co_await listener_->acceptor.async_wait(asio::socket_base::wait_read, use);
    if (waitError) co_return waitError;
  }
}

void Server::accepted(Worker& worker, AcceptedConnection connection) {
  idleRelease_->connectionOpened();
  worker.live.fetch_add(1, std::memory_order_relaxed);
  try {
    // The accepting worker serves its own connections without a hand-over:
    // with one serving thread (two cores) that is every connection.
    if (&worker == workers_.front().get()) spawnConnection(worker, std::move(connection));
    else handOver(worker, std::move(connection));
  } catch (...) {
    connectionEnded(worker);
    throw;
  }
}

// On the worker's thread, or on the accepting thread for its own worker.
// Whatever throws leaves the counts as they were before accepted.
void Server::spawnConnection(Worker& worker, AcceptedConnection connection) {
  // Counted closed once the task has ended and its frame and socket are gone.
  asio::co_spawn(*worker.io, serveConnection(std::move(connection), worker.connectionContext),
                 [this, &worker](std::exception_ptr) { connectionEnded(worker); });
}

// Counted in accepted; a connection ends once, whether it was served or lost
// on the way.
void Server::connectionEnded(Worker& worker) {
  worker.live.fetch_sub(1, std::memory_order_relaxed);
  idleRelease_->connectionClosed();
}

void Server::handOver(Worker& worker, AcceptedConnection connection) {
  bool wake = false;
  {
    std::lock_guard lock(worker.handOverMutex);
    wake = worker.handedOver.empty();
    worker.handedOver.push_back(std::move(connection));
  }
  if (!wake) return;
  try {
    asio::post(*worker.io, [this, &worker] { serveHandedOver(worker); });
  } catch (...) {
    // No wake-up is coming for what waits: those sockets are closed, all but
    // this one counted closed here (the caller counts this one).
    std::lock_guard lock(worker.handOverMutex);
    for (std::size_t i = 1; i < worker.handedOver.size(); ++i) connectionEnded(worker);
    worker.handedOver.clear();
    throw;
  }
}

void Server::serveHandedOver(Worker& worker) {
  {
    std::lock_guard lock(worker.handOverMutex);
    std::swap(worker.taken, worker.handedOver);
  }
  for (auto& connection : worker.taken) {
    try {
      spawnConnection(worker, std::move(connection));
    } catch (const std::exception& failure) {
      // The socket stays behind and is closed below.
      connectionEnded(worker);
      logDiagnostic(std::string("http: Connection not served: ") + failure.what());
    }
  }
  worker.taken.clear();
}

// The reactor keeps a record (about 250 bytes) for every socket it has had
// open at once, on a free list for reuse, and never frees it. Made on the
// serving thread in the middle of a burst, such records land between the
// connections' own blocks and pin every page the burst touched, so no trim
// gives the memory back once the load is gone. So another thread makes them
// ahead of need, in its own arena, packed together: it opens sockets on the
// worker's reactor and closes them again, which leaves their records on the
// free list, where the next accept finds them. The accepting thread asks for
// more while a margin is left, by an eighth of what is open at a time (a
// larger step leaves more records than a burst needed); only when a burst
// has used the reserve up does the accept wait for the next round (a few
// milliseconds at most, and only on the way to a new high of open
// connections).
void Server::reserveRecord(Worker& worker) {
  // The next socket's, and the listener's own on the accepting reactor.
  const std::size_t needed = worker.live.load(std::memory_order_relaxed) + 2;
  askForRecords(worker, needed);
  if (needed <= worker.recordsMade.load(std::memory_order_acquire)) return;
  std::unique_lock lock(recordMutex_);
  recordsMade_.wait_for(lock, std::chrono::milliseconds(50), [&] {
    return recordKeeperStopping_ || needed <= worker.recordsMade.load(std::memory_order_acquire);
  });
}

void Server::askForRecords(Worker& worker, std::size_t needed) {
  constexpr std::size_t margin = 64;
  if (needed + margin <= worker.recordsAsked) return;
  worker.recordsAsked = needed + margin + std::max(2 * margin, needed / 8);
  worker.recordsWanted.store(worker.recordsAsked, std::memory_order_relaxed);
  {
    std::lock_guard lock(recordMutex_);
    recordsAsked_ = true;
  }
  recordWanted_.notify_one();
}

void Server::keepRecords() {
  std::vector<asio::ip::tcp::socket> held;
  std::unique_lock lock(recordMutex_);
  for (;;) {
    recordWanted_.wait(lock, [this] { return recordKeeperStopping_ || recordsAsked_; });
    if (recordKeeperStopping_) return;
    recordsAsked_ = false;
    lock.unlock();
    for (auto& worker : workers_) {
      const std::size_t wanted = worker->recordsWanted.load(std::memory_order_relaxed);
      if (wanted <= worker->recordsMade.load(std::memory_order_relaxed)) continue;
      // Those open now hold records of their own.
      const std::size_t live = worker->live.load(std::memory_order_relaxed);
      for (std::size_t i = live; i < wanted; ++i) {
        asio::ip::tcp::socket socket(*worker->io);
        std::error_code error;
        socket.open(asio::ip::tcp::v4(), error);
        if (error) break;  // descriptors ran short: the serving thread makes the rest
        held.push_back(std::move(socket));
      }
      held.clear();
      worker->recordsMade.store(wanted, std::memory_order_release);
    }
    held.shrink_to_fit();
    lock.lock();
    recordsMade_.notify_all();
  }
}

void Server::stopRecordKeeper() {
  if (!recordKeeper_.joinable()) return;
  {
    std::lock_guard lock(recordMutex_);
    recordKeeperStopping_ = true;
  }
  recordWanted_.notify_one();
  recordsMade_.notify_all();
  recordKeeper_.join();
}

std::error_code Server::close() {
  {
    std::unique_lock lock(mutex_);
    if (closeStarted_) {
      closed_.wait(lock, [this] { return closeDone_; });
      return closeError_;
    }
    closeStarted_ = true;
    closing_ = true;
    started_.wait(lock, [this] { return !starting_; });
    if (!serving_ || startFailed_) {
      closeDone_ = true;
      closed_.notify_all();
      return {};
    }
  }
  std::promise<std::error_code> listenerClosed;
  asio::post(listener_->io, [this, &listenerClosed] {
    std::error_code error;
    listener_->acceptor.close(error);
    retryTimer_->cancel();
    idleRelease_->stop();
    listenerClosed.set_value(error);
  });
  const std::error_code error = listenerClosed.get_future().get();
  acceptLoopEnded_.get_future().wait();
  closeConnections();
  stopRecordKeeper();
  for (auto& worker : workers_) worker->thread.join();
  {
    std::lock_guard lock(mutex_);
    closeError_ = error;
    closeDone_ = true;
  }
  closed_.notify_all();
  return error;
}

void Server::closeConnections() {
  for (auto& worker : workers_) {
    std::promise<void> done;
    asio::post(*worker->io, [&worker, &done] {
      {
        std::lock_guard lock(worker->handOverMutex);
        worker->handedOver.clear();
      }
      worker->connectionContext.connections.closeAll();
      worker->guard.reset();
      done.set_value();
    });
    done.get_future().wait();
  }
}

}  // namespace lumvera
