// The listener's socket and the lookup of who holds a port, on this system.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "server/listener.h"

namespace lumvera::platform {
namespace {

// A listening socket of the test's own, on an ephemeral port.
class TestListener {
 public:
  TestListener(int family, const char* address) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
      v4.sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &v4.sin_addr);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
      v6.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &v6.sin6_addr);
      const int off = 0;  // takes IPv4 too, as a dual-stack server's does
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      length = sizeof v6;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 4) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
  }
  ~TestListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

std::string ownCommandName() {
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  return name;
}

TEST(LoopbackPortOwner, IsTheProcessListeningWhereTheLoopbackBindWouldMeetIt) {
  struct Case {
    int family;
    const char* address;
    bool blocksLoopback;
  };
  const Case cases[] = {
      {AF_INET, "127.0.0.1", true},
      {AF_INET, "0.0.0.0", true},
      {AF_INET6, "::", true},
      {AF_INET6, "::ffff:127.0.0.1", true},
      {AF_INET, "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    TestListener listener(c.family, c.address);
    ASSERT_NE(listener.port(), 0);
    const auto owner = findLoopbackPortOwner(listener.port());
    if (!c.blocksLoopback) {
      EXPECT_FALSE(owner);
      continue;
    }
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->processId, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(owner->programName, ownCommandName());
  }
}

TEST(LoopbackPortOwner, NoneForAPortNobodyListensOn) {
  std::uint16_t port = 0;
  {
    TestListener listener(AF_INET, "127.0.0.1");
    port = listener.port();
  }
  EXPECT_FALSE(findLoopbackPortOwner(port));
}

// A held port is the port's failure and comes back as an error; nothing is
// thrown, which would make it a start-up failure.
TEST(ListeningSocket, HeldPortIsInUse) {
  TestListener holder(AF_INET, "127.0.0.1");
  ASSERT_NE(holder.port(), 0);
  const auto socket = openListeningSocket(INADDR_LOOPBACK, holder.port());
  EXPECT_EQ(socket.handle, -1);
  EXPECT_EQ(listenFailureKind(socket.error), ListenFailure::inUse) << socket.error.message();

  const auto bound = bindListener("127.0.0.1:" + std::to_string(holder.port()));
  EXPECT_FALSE(bound.listener);
  EXPECT_EQ(listenFailureKind(bound.portError), ListenFailure::inUse) << bound.portError.message();
}

}  // namespace
}  // namespace lumvera::platform
