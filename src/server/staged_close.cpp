#include "server/staged_close.h"

#include <asio/steady_timer.hpp>
#include <array>

#include "server/awaiting.h"

namespace lumvera {

using asio::ip::tcp;

asio::awaitable<void> drainBeforeClose(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(stagedCloseTime);
  // The timer ends the drain by cancelling its wait; once the drain has
  // ended, the timer's cancelled wait touches nothing.
  timer.async_wait([&socket](const std::error_code& error) {
    if (error) return;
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
      auto [waitError] = co_await socket.async_wait(tcp::socket::wait_read, use);
      if (waitError) break;
      continue;
    }
    // The peer's close, a broken connection or a stop.
    if (error || count == 0) break;
    drained += count;
  }
  timer.cancel();
}

}  // namespace lumvera
