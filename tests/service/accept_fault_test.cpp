// Accept failures: which ones the loop outlives, fed to it through the
// server's fault seam, and shown by a request that still gets its answer.
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "service/server.h"
#include "support/test_server.h"

namespace lumvera {
namespace {

std::error_code systemError(int code) { return {code, std::system_category()}; }

TEST(AcceptErrors, TemporaryByCodeAndCategory) {
  struct Case {
    std::error_code error;
    bool temporary;
  };
  const Case cases[] = {
      {systemError(EMFILE), true},
      {systemError(ENFILE), true},
      {systemError(ENOBUFS), true},
      {systemError(ENOMEM), true},
      {systemError(ECONNABORTED), true},
      {systemError(ECONNRESET), true},
      {systemError(EINTR), true},
      {systemError(EAGAIN), true},
      // As asio reports them, in its own category.
      {asio::error::connection_aborted, true},
      {asio::error::connection_reset, true},
      {asio::error::no_descriptors, true},
      {asio::error::no_buffer_space, true},
      {asio::error::no_memory, true},
      {asio::error::try_again, true},
      {asio::error::interrupted, true},
      {asio::error::operation_aborted, false},
      {asio::error::bad_descriptor, false},
      {std::make_error_code(std::errc::too_many_files_open), true},
      {std::make_error_code(std::errc::connection_reset), true},
      {systemError(EBADF), false},
      {systemError(EINVAL), false},
      {systemError(ENOTSOCK), false},
      {std::make_error_code(std::errc::operation_canceled), false},
      {std::make_error_code(std::io_errc::stream), false},  // same value, other category
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isTemporaryAcceptError(c.error), c.temporary)
        << c.error.category().name() << " " << c.error.value() << " " << c.error.message();
  }
}

// A server on an ephemeral port whose accepts first fail with the given
// errors, one each, and then run normally.
class FaultedServer {
 public:
  explicit FaultedServer(std::deque<std::error_code> faults) : faults_(std::move(faults)) {
    std::error_code error;
    auto listener = bindListener("127.0.0.1:0", error);
    if (!listener) throw std::system_error(error);
    port_ = listener->acceptor.local_endpoint().port();
    server_.setAcceptFault([this] {
      std::lock_guard lock(mutex_);
      if (faults_.empty()) return std::error_code();
      auto fault = faults_.front();
      faults_.pop_front();
      return fault;
    });
    thread_ = std::thread([this, listener = std::move(listener)]() mutable { server_.serve(std::move(listener)); });
  }
  ~FaultedServer() {
    server_.close();
    thread_.join();
  }
  unsigned short port() const { return port_; }
  bool faultsUsed() {
    std::lock_guard lock(mutex_);
    return faults_.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<std::error_code> faults_;
  Server server_{Routes{[](const Request&) {
                   Reply reply;
                   reply.body = "answered";
                   return reply;
                 }},
                 1};
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(AcceptErrors, LoopOutlivesTemporaryFailuresAndEndsOnOthers) {
  // Before each accept the seam hands out one fault: all of them are used up
  // before the request below can be accepted.
  FaultedServer survives({systemError(ECONNRESET), asio::error::connection_aborted, systemError(EMFILE),
                          asio::error::no_descriptors, std::make_error_code(std::errc::no_buffer_space)});
  const auto reply = testing::fetch(survives.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "answered");
  EXPECT_TRUE(survives.faultsUsed());

  // A failure that is no passing one closes the listener: the seam reaches
  // the real decision.
  FaultedServer ends({systemError(EBADF)});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(testing::RawConnection(ends.port()).isConnected());
}

}  // namespace
}  // namespace lumvera
