#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace lumvera::platform {
namespace {

void makeNonInheritable(std::intptr_t socketHandle) {
  const int fd = static_cast<int>(socketHandle);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::error_code setKeepAlive(std::intptr_t socketHandle, std::chrono::seconds idle, std::chrono::seconds interval) {
  const int fd = static_cast<int>(socketHandle);
  const int on = 1;
  const int idleSeconds = static_cast<int>(idle.count());
  const int intervalSeconds = static_cast<int>(interval.count());
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0)
    return {errno, std::generic_category()};
  return {};
}

}  // namespace

void prepareListeningSocket(std::intptr_t handle) {
  makeNonInheritable(handle);
  const int on = 1;
  ::setsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setKeepAlive(handle, keepAliveIdle, keepAliveInterval);
}

// The TCP options came with the listener's. Close-on-exec would buy
// nothing: the one child the launcher starts closes every descriptor but
// its standard ones before it runs anything.
void prepareAcceptedSocket(std::intptr_t) {}

// A refused connect already fails at once here.
void prepareQuickConnect(std::intptr_t) {}

// Linux refuses to bind a port whose old connections linger in TIME_WAIT
// unless SO_REUSEADDR is set; there it never lets two listeners share it.
bool listenerReusesTimeWaitPort() { return true; }

// Libraries are found by the dynamic loader's own rules here.
void restrictLibrarySearch() {}

void randomBytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t count = ::getrandom(out.data() + done, out.size() - done, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
}

std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace lumvera::platform
