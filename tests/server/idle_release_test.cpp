// Free memory goes back once the last connection has closed, off the
// request path and at most once per quiet spell.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>

#include "server/idle_release.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;

// A release due at once: whatever is queued runs in settle, and run_for
// returns as soon as nothing is left to do, so no test waits on a clock.
struct Counted {
  explicit Counted(std::chrono::milliseconds delay = 0ms) : idle{io, [this] { ++releases; }, delay} {}

  asio::io_context io{1};
  int releases = 0;
  IdleRelease idle;

  void settle() {
    io.restart();
    io.run_for(std::chrono::seconds(30));
  }
};

TEST(IdleRelease, ReleasesOnceWhenTheLastConnectionCloses) {
  Counted counted;
  counted.idle.connectionOpened();
  counted.idle.connectionOpened();
  counted.idle.connectionClosed();
  counted.settle();
  EXPECT_EQ(counted.releases, 0);  // one is still open

  counted.idle.connectionClosed();
  counted.settle();
  EXPECT_EQ(counted.releases, 1);
  counted.settle();
  EXPECT_EQ(counted.releases, 1);  // nothing closed since
}

// The delay has not passed while the closes come: one release for them all.
TEST(IdleRelease, ConnectionsOneByOneReleaseOncePerDelay) {
  Counted counted;
  for (int i = 0; i < 1000; ++i) {
    counted.idle.connectionOpened();
    counted.idle.connectionClosed();
  }
  counted.settle();
  EXPECT_EQ(counted.releases, 1);
}

TEST(IdleRelease, SkipsWhenAConnectionOpenedMeanwhile) {
  Counted counted;
  counted.idle.connectionOpened();
  counted.idle.connectionClosed();
  counted.idle.connectionOpened();  // before the delay has passed
  counted.settle();
  EXPECT_EQ(counted.releases, 0);
  counted.idle.connectionClosed();
  counted.settle();
  EXPECT_EQ(counted.releases, 1);
}

// Every serving thread has its own, all counting the process's connections:
// a close that leaves none open anywhere releases on its own thread, once,
// and one that leaves another thread's connection open does not.
TEST(IdleRelease, ThreadsShareOneCount) {
  IdleRelease::Count count;
  asio::io_context first{1};
  asio::io_context second{1};
  int releasesFirst = 0;
  int releasesSecond = 0;
  IdleRelease onFirst(first, [&] { ++releasesFirst; }, 0ms, &count);
  IdleRelease onSecond(second, [&] { ++releasesSecond; }, 0ms, &count);
  const auto settle = [&] {
    for (auto* io : {&first, &second}) {
      io->restart();
      io->run_for(std::chrono::seconds(30));
    }
  };
  onFirst.connectionOpened();
  onSecond.connectionOpened();
  onFirst.connectionClosed();
  settle();
  EXPECT_EQ(releasesFirst + releasesSecond, 0);
  onSecond.connectionClosed();
  settle();
  EXPECT_EQ(releasesFirst, 0);
  EXPECT_EQ(releasesSecond, 1);
}

TEST(IdleRelease, NothingAfterStop) {
  // Due long after the test: a stop that left the timer running would
  // hold settle to its deadline and release then.
  Counted counted(std::chrono::hours(1));
  counted.idle.connectionOpened();
  counted.idle.connectionClosed();
  asio::post(counted.io, [&] { counted.idle.stop(); });
  counted.settle();
  EXPECT_EQ(counted.releases, 0);
}

}  // namespace
}  // namespace lumvera
