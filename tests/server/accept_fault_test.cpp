// Accept failures: which ones the loop outlives, fed to it through the
// server's fault seam, and shown by a request that still gets its answer.
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <regex>
#include <thread>

#include "platform/platform.h"
#include "server/server.h"
#include "support/stderr_capture.h"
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
      // Pending on the new connection: accept(2) says to retry them.
      {systemError(ENETDOWN), true},
      {systemError(EPROTO), true},
      {systemError(ENOPROTOOPT), true},
      {systemError(EHOSTDOWN), true},
      {systemError(ENONET), true},
      {systemError(EHOSTUNREACH), true},
      {systemError(EOPNOTSUPP), true},
      {systemError(ENETUNREACH), true},
      {systemError(EPERM), true},
      {systemError(ETIMEDOUT), true},
      {asio::error::network_down, true},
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

// What the seam does at one accept: fail with an error, or throw.
struct Fault {
  Fault(std::error_code error) : error(error) {}  // NOLINT: a table of plain codes reads best
  static Fault throwing() {
    Fault fault{std::error_code()};
    fault.throws = true;
    return fault;
  }
  std::error_code error;
  bool throws = false;
};

// A server on an ephemeral port whose accepts first meet the given faults,
// one each, and then run normally (or, with repeatLast, keep meeting the
// last one).
class FaultedServer {
 public:
  explicit FaultedServer(std::deque<Fault> faults, bool repeatLast = false)
      : faults_(std::move(faults)), repeatLast_(repeatLast) {
    auto listener = bindListener("127.0.0.1:0").listener;
    if (!listener) throw std::runtime_error("no listener");
    port_ = listener->acceptor.local_endpoint().port();
    server_.setAcceptFault([this] {
      std::unique_lock lock(mutex_);
      ++asked_;
      if (faults_.empty()) return std::error_code();
      const Fault fault = faults_.front();
      if (!repeatLast_ || faults_.size() > 1) faults_.pop_front();
      lock.unlock();
      if (fault.throws) throw std::bad_alloc();
      return fault.error;
    });
    thread_ = std::thread([this, listener = std::move(listener)]() mutable { server_.serve(std::move(listener)); });
  }
  ~FaultedServer() {
    server_.close();
    thread_.join();
  }
  unsigned short port() const { return port_; }
  Server& server() { return server_; }
  bool faultsUsed() {
    std::lock_guard lock(mutex_);
    return faults_.empty();
  }
  // Waits until the seam has been asked count times.
  bool waitUntilAsked(int count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (asked_ >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::deque<Fault> faults_;
  bool repeatLast_ = false;
  int asked_ = 0;
  Server server_{[](const Request&) {
                   Reply reply;
                   reply.body = "answered";
                   return reply;
                 },
                 1};
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(AcceptErrors, LoopOutlivesTemporaryFailuresAndThrownOnes) {
  // Before each accept the seam hands out one fault: all of them are used up
  // before the request below can be accepted.
  FaultedServer survives({systemError(ECONNRESET), std::error_code(asio::error::connection_aborted),
                          Fault::throwing(), systemError(EMFILE), std::error_code(asio::error::no_descriptors),
                          std::make_error_code(std::errc::no_buffer_space), Fault::throwing(), systemError(EPROTO)});
  const auto reply = testing::fetch(survives.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "answered");
  EXPECT_TRUE(survives.faultsUsed());
}

TEST(AcceptErrors, PermanentFailureClosesTheListenerAndSaysSo) {
  testing::StderrCapture captured;
  FaultedServer ends({systemError(EBADF)});
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: Bad file descriptor; no more connections are accepted\n)");
  EXPECT_TRUE(std::regex_search(captured.waitFor(line), line));
  // A failure that is no passing one closes the listener: the seam reaches
  // the real decision.
  EXPECT_FALSE(testing::RawConnection(ends.port()).isConnected());
}

// close returns whatever the loop is meeting: an exception at every turn, a
// permanent error, a loop already ended.
TEST(AcceptErrors, CloseReturnsWhateverTheLoopMet) {
  struct Case {
    const char* name;
    Fault fault;
    bool repeat;
  };
  const Case cases[] = {
      {"throws at every accept", Fault::throwing(), true},
      {"permanent error", systemError(EBADF), false},
      {"temporary error at every accept", systemError(EMFILE), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StderrCapture quiet;
    FaultedServer server({c.fault}, c.repeat);
    ASSERT_TRUE(server.waitUntilAsked(1));
    auto closing = std::async(std::launch::async, [&server] { return server.server().close(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A second close waits for the first and returns the same.
    EXPECT_EQ(server.server().close(), closing.get());
  }
}

// Every resource start makes, with something happening at its step: it
// fails (with or without clients already connected, one of them served by
// the accepting thread by then), or a close arrives from another thread.
// Whatever it is, start ends what it began (throwing what names the failed
// resource), every connection is closed, the port can be bound again and
// close returns.
TEST(ServerStart, EndsCleanlyWhateverHappensAtEachStep) {
  enum class Event { none, fails, failsWithClients, closes };
  const auto attempt = [](int step, Event event, std::vector<std::string>* names) {
    auto listener = bindListener("127.0.0.1:0").listener;
    EXPECT_TRUE(listener);
    const auto port = listener->acceptor.local_endpoint().port();
    Server server(
        [](const Request&) {
          Reply reply;
          reply.body = "answered";
          return reply;
        },
        2);
    // Waiting in the listen queue before start; the first goes to the
    // accepting thread's own worker, the second to the other.
    std::vector<std::unique_ptr<testing::RawConnection>> clients;
    if (event == Event::failsWithClients) {
      for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<testing::RawConnection>(port));
        clients.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      }
    }
    std::future<std::error_code> closing;
    bool acceptingStarted = false;
    int calls = 0;
    server.setStartFault([&](std::string_view what) {
      if (names) names->emplace_back(what);
      if (++calls != step) {
        acceptingStarted = acceptingStarted || what == "accepting thread";
        return;
      }
      if (event == Event::closes) {
        closing = std::async(std::launch::async, [&server] { return server.close(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      }
      // The connection is open and idle on the accepting thread's worker when
      // the failure comes.
      if (acceptingStarted && !clients.empty()) {
        const auto reply = clients.front()->readReply();
        EXPECT_TRUE(reply && reply->body == "answered");
      }
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::string thrown;
    try {
      server.start(std::move(listener));
    } catch (const std::system_error& failure) {
      thrown = failure.what();
    }
    EXPECT_EQ(thrown.empty(), event != Event::fails && event != Event::failsWithClients);
    if (event != Event::none) {
      for (auto& client : clients) EXPECT_TRUE(client->waitForClose(std::chrono::seconds(5)));
      if (!closing.valid()) closing = std::async(std::launch::async, [&server] { return server.close(); });
      EXPECT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      const auto again = bindListener("127.0.0.1:" + std::to_string(port));
      EXPECT_TRUE(again.listener) << again.portError.message();
    }
    return thrown;
  };
  std::vector<std::string> names;
  attempt(0, Event::none, &names);
  // Two reactors (one of them the listener's), the timers, the accepting
  // and the serving thread.
  ASSERT_GE(names.size(), 5u);
  for (int step = 1; step <= static_cast<int>(names.size()); ++step) {
    const std::string& name = names[step - 1];
    for (const Event event : {Event::fails, Event::failsWithClients, Event::closes}) {
      SCOPED_TRACE(name + " " + std::to_string(static_cast<int>(event)));
      const std::string thrown = attempt(step, event, nullptr);
      if (event != Event::closes && name.find("thread") != std::string::npos) {
        EXPECT_NE(thrown.find(name), std::string::npos) << thrown;
      }
    }
  }
}

}  // namespace
}  // namespace lumvera
