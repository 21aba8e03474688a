// Free memory goes back once the last connection has closed, off the
// request path and at most once per quiet spell.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <chrono>

#include "server/idle_release.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;

struct Counted {
  asio::io_context io{1};
  int releases = 0;
  IdleRelease idle{io, [this] { ++releases; }, 20ms};

  void settle() {
    io.restart();
    io.run_for(100ms);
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

TEST(IdleRelease, NothingAfterStop) {
  Counted counted;
  counted.idle.connectionOpened();
  counted.idle.connectionClosed();
  asio::post(counted.io, [&] { counted.idle.stop(); });
  counted.settle();
  EXPECT_EQ(counted.releases, 0);
}

}  // namespace
}  // namespace lumvera
