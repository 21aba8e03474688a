// Gives the allocator's free memory back once the last connection has
// closed. A burst of load (many connections, many downloads) otherwise
// leaves the process at its peak size for as long as it runs, and a
// launcher stays open for hours after the browser's last reload.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace lumvera {

class IdleRelease {
 public:
  // The connections open in the whole process, shared by the IdleRelease of
  // every serving thread.
  struct Count {
    std::atomic<std::size_t> live{0};
    std::atomic<bool> armed{false};  // a release is due on one of the threads
  };

  // release (by default platform::releaseFreeMemory) runs on io's thread,
  // delay after a close on it has left no connection open in count (its
  // own, when none is given), and again only after another such close.
  explicit IdleRelease(asio::io_context& io, std::function<void()> release = {},
                       std::chrono::milliseconds delay = std::chrono::milliseconds(200), Count* count = nullptr);

  // Opened from any thread, closed on io's thread (so that arming the
  // timer wakes no other thread); one atomic step each, unless the close
  // leaves no connection open.
  void connectionOpened() { count_.live.fetch_add(1, std::memory_order_relaxed); }
  void connectionClosed();

  // No release after this; on io's thread.
  void stop();

 private:
  void arm();

  asio::steady_timer timer_;
  std::function<void()> release_;
  std::chrono::milliseconds delay_;
  Count ownCount_;
  Count& count_;
  bool stopped_ = false;  // io's thread only
};

}  // namespace lumvera
