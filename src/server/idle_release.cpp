#include "server/idle_release.h"

#include <asio/post.hpp>

#include "platform/platform.h"

namespace lumvera {

IdleRelease::IdleRelease(asio::io_context& io, std::function<void()> release, std::chrono::milliseconds delay,
                         Count* count)
    : timer_(io),
      release_(release ? std::move(release) : platform::releaseFreeMemory),
      delay_(delay),
      count_(count ? *count : ownCount_) {}

void IdleRelease::connectionClosed() {
  if (count_.live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // One timer at a time: connections that come and go one by one release
  // at most once per delay, never once per connection.
  if (count_.armed.exchange(true, std::memory_order_acq_rel)) return;
  asio::post(timer_.get_executor(), [this] { arm(); });
}

void IdleRelease::arm() {
  if (stopped_) return;
  timer_.expires_after(delay_);
  timer_.async_wait([this](const std::error_code& error) {
    if (error || stopped_) return;
    // Cleared before the count is read: a close to zero from here on arms
    // the timer again, so the last one of a period is never missed.
    count_.armed.store(false, std::memory_order_seq_cst);
    if (count_.live.load(std::memory_order_seq_cst) == 0) release_();
  });
}

void IdleRelease::stop() {
  stopped_ = true;
  timer_.cancel();
}

}  // namespace lumvera
