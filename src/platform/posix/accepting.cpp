#include <sys/socket.h>

#include <cerrno>

#include "platform/platform.h"

namespace lumvera::platform {

bool takesReadyConnections() { return true; }

// accept4 hands the socket over non-blocking and close-on-exec at once: the
// two calls the reactor's own accept leaves for later are not made at all.
std::intptr_t takeConnection(std::intptr_t listener, void* peerAddress, std::size_t& peerAddressLength,
                             std::error_code& error) {
  socklen_t length = static_cast<socklen_t>(peerAddressLength);
  int socket;
  do {
    socket = ::accept4(static_cast<int>(listener), static_cast<sockaddr*>(peerAddress), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) {
    error = {errno, std::generic_category()};
    return -1;
  }
  peerAddressLength = length;
  error.clear();
  return socket;
}

}  // namespace lumvera::platform
