#include "service/server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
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
#include "text/ascii.h"

namespace lumvera {

namespace {

constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);

bool parseListenAddress(std::string_view address, asio::ip::address_v4& ip, unsigned short& port) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view portText = address.substr(colon + 1);
  const auto value = parseDigits(portText);
  if (!value || portText.size() > 5 || *value > 65535) return false;
  std::error_code error;
  ip = asio::ip::make_address_v4(std::string(address.substr(0, colon)), error);
  if (error) return false;
  port = static_cast<unsigned short>(*value);
  return true;
}

std::string formatDelay(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

}  // namespace

struct Server::Worker {
  asio::io_context* io = nullptr;
  ConnectionList connections;  // touched only on this worker's thread
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  std::unique_ptr<asio::io_context> owned;
  // Accepted sockets on their way from the accepting thread; their storage
  // is kept, so handing one over allocates nothing. Declared after the
  // io_context, so any left go before it does.
  std::mutex handOverMutex;
  std::vector<asio::ip::tcp::socket> handedOver;
};

std::unique_ptr<Listener> bindListener(std::string_view address, std::error_code& error) {
  asio::ip::address_v4 ip;
  unsigned short port = 0;
  if (!parseListenAddress(address, ip, port)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto listener = std::make_unique<Listener>();
  auto& acceptor = listener->acceptor;
  acceptor.open(asio::ip::tcp::v4(), error);
  if (error) return nullptr;
  platform::prepareListeningSocket(static_cast<std::intptr_t>(acceptor.native_handle()));
  if (platform::listenerReusesTimeWaitPort()) {
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) return nullptr;
  }
  acceptor.bind(asio::ip::tcp::endpoint(ip, port), error);
  if (error) return nullptr;
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return nullptr;
  return listener;
}

unsigned serviceThreadCount() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

Server::Server(Routes routes, unsigned threadCount)
    : routes_(std::move(routes)), threadCount_(threadCount == 0 ? 1 : threadCount) {
  for (unsigned i = 0; i < threadCount_; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->owned = std::make_unique<asio::io_context>(1);
    worker->io = worker->owned.get();
    workers_.push_back(std::move(worker));
  }
}

Server::~Server() { close(); }

void Server::serve(std::unique_ptr<Listener> listener) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || serving_ || !listener) return;
    serving_ = true;
    listener_ = std::move(listener);
  }
  retryTimer_ = std::make_unique<asio::steady_timer>(listener_->io);
  idleRelease_ = std::make_unique<IdleRelease>(listener_->io);
  acceptGuard_.emplace(listener_->io.get_executor());
  for (auto& worker : workers_) worker->guard.emplace(worker->io->get_executor());
  asio::co_spawn(listener_->io, acceptLoop(), asio::detached);
  for (auto& worker : workers_) {
    Worker* w = worker.get();
    w->thread = std::thread([w] { w->io->run(); });
  }
  listener_->io.run();
  for (auto& worker : workers_) worker->thread.join();
}

asio::awaitable<void> Server::acceptLoop() {
  std::size_t next = 0;
  std::chrono::milliseconds delay{0};
  while (!closing_) {
    Worker& worker = *workers_[next];
    next = (next + 1) % workers_.size();
    // Two statements, not one conditional expression: GCC 12 loses the
    // seam's error from such an expression in this coroutine when built with
    // AddressSanitizer's stack-use-after-return checks.
    std::error_code error;
    if (acceptFault_) error = acceptFault_();
    if (!error) {
      auto [acceptError, socket] =
          co_await listener_->acceptor.async_accept(asio::any_io_executor(worker.io->get_executor()), use);
      if (!acceptError) {
        delay = std::chrono::milliseconds{0};
        idleRelease_->connectionOpened();
        handOver(worker, std::move(socket));
        continue;
      }
      error = acceptError;
    }
    if (closing_) break;
    if (!platform::isTemporaryAcceptError(error)) break;
    delay = delay.count() == 0 ? std::chrono::milliseconds{5} : std::min(delay * 2, std::chrono::milliseconds{1000});
    logDiagnostic("http: Accept error: " + error.message() + "; retrying in " + formatDelay(delay));
    retryTimer_->expires_after(delay);
    co_await retryTimer_->async_wait(use);
  }
  std::error_code ignored;
  listener_->acceptor.close(ignored);
  acceptLoopEnded_.set_value();
}

// Accepting runs on a thread of its own so that the allocator keeps the
// record the reactor makes for every socket (kept for reuse after the socket
// closes, never freed) in that thread's arena, packed together, while each
// connection's own memory comes from its worker's arena. Mixed in one arena,
// a few hundred bytes of such records pin every page a burst of connections
// touched, and no trim can give the memory back.
void Server::handOver(Worker& worker, asio::ip::tcp::socket socket) {
  bool wake = false;
  {
    std::lock_guard lock(worker.handOverMutex);
    wake = worker.handedOver.empty();
    worker.handedOver.push_back(std::move(socket));
  }
  if (!wake) return;
  asio::post(*worker.io, [this, &worker] {
    std::vector<asio::ip::tcp::socket> sockets;
    {
      std::lock_guard lock(worker.handOverMutex);
      for (auto& s : worker.handedOver) sockets.push_back(std::move(s));
      worker.handedOver.clear();
    }
    for (auto& s : sockets) {
      // Counted closed once the task has ended and its frame and socket are gone.
      asio::co_spawn(*worker.io, serveConnection(std::move(s), routes_, closing_, worker.connections),
                     [this](std::exception_ptr) { idleRelease_->connectionClosed(); });
    }
  });
}

std::error_code Server::close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return closeError_;
    closing_ = true;
    if (!serving_) return {};
  }
  std::promise<std::error_code> listenerClosed;
  asio::post(listener_->io, [this, &listenerClosed] {
    std::error_code error;
    listener_->acceptor.close(error);
    retryTimer_->cancel();
    idleRelease_->stop();
    acceptGuard_.reset();
    listenerClosed.set_value(error);
  });
  closeError_ = listenerClosed.get_future().get();
  acceptLoopEnded_.get_future().wait();
  closeConnections();
  return closeError_;
}

void Server::closeConnections() {
  for (auto& worker : workers_) {
    std::promise<void> done;
    asio::post(*worker->io, [&worker, &done] {
      {
        std::lock_guard lock(worker->handOverMutex);
        worker->handedOver.clear();
      }
      worker->connections.closeAll();
      worker->guard.reset();
      done.set_value();
    });
    done.get_future().wait();
  }
}

}  // namespace lumvera
