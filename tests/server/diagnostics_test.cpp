// Diagnostics never make a service thread wait for standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "server/diagnostics.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;

TEST(Diagnostics, FullQueueDropsAndCountsWhileTheSinkIsBlocked) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::string> written;
  {
    DiagnosticWriter writer(4, [&, first = true](std::string_view text) mutable {
      if (first) {
        first = false;
        entered.set_value();
        released.wait();
      }
      written.emplace_back(text);
    });
    writer.post("held\n");
    entered.get_future().wait();
    for (int i = 0; i < 7; ++i) writer.post("line " + std::to_string(i) + "\n");
    release.set_value();
  }  // drains the queue
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written[0], "held\n");
  EXPECT_EQ(written[4], "line 3\n");
  EXPECT_TRUE(std::regex_match(written[5], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: 3 diagnostic lines dropped[^\n]*\n)")))
      << written[5];
}

// Standard error on a pipe that nobody reads and that is already full: every
// write to it blocks, as a console with a text selection does on Windows.
TEST(Diagnostics, LogReturnsWhileStandardErrorIsBlocked) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int flags = ::fcntl(pipeFds[1], F_GETFL);
  ::fcntl(pipeFds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (::write(pipeFds[1], chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(pipeFds[1], F_SETFL, flags);
  std::fflush(stderr);
  const int savedError = ::dup(STDERR_FILENO);
  ::dup2(pipeFds[1], STDERR_FILENO);

  std::atomic<bool> returned{false};
  std::thread service([&] {
    for (int i = 0; i < 1000; ++i) logDiagnostic("http: Accept error: test; retrying in 5ms");
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(returned) << "logDiagnostic waited for a blocked standard error";

  // Give standard error back and let the writer's pending write through. The
  // pipe stays open: a write still under way must not meet a closed pipe.
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  const auto drainUntil = std::chrono::steady_clock::now() + 300ms;
  while (!returned || std::chrono::steady_clock::now() < drainUntil) {
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    std::this_thread::sleep_for(10ms);
  }
  service.join();
}

}  // namespace
}  // namespace lumvera
