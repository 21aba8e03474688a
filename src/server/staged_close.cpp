#include "server/staged_close.h"

#include <asio/steady_timer.hpp>
#include <array>
#include <memory>

#include "server/awaiting.h"

namespace lumvera {

Task<void> drainBeforeClose(Socket& socket) {
  std::error_code ignored;
  socket.shutdown(Socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(stagedCloseTime);
  // The timer ends the drain by cancelling its wait. Its handler can be
  // queued already when the drain ends otherwise, and run once the socket
  // is gone: it asks first whether the drain still runs.
  const auto draining = std::make_shared<bool>(true);
  timer.async_wait([&socket, draining](const std::error_code& error) {
    if (error || !*draining) return;
    std::error_code cancelError;
    socket.cancel(cancelError);
  });
  // Read without a pending read of its own, so that no buffer waits in
  // the system for the peer (an overlapped read on Windows would).
  std::array<char, 8192> dropped;
  std::size_t drained = 0;
  while (drained <= stagedCloseBytes) {
    std::error_code error;
    const std::size_t count = socket.read_some(asio::buffer(dropped), error);
    if (isWouldBlock(error)) {
      auto [waitError] = co_await socket.async_wait(Socket::wait_read, useTask);
      if (waitError) break;
      continue;
    }
    // The peer's close, a broken connection or a stop.
    if (error || count == 0) break;
    drained += count;
  }
  *draining = false;
  timer.cancel();
}

}  // namespace lumvera
