#include <asio/error.hpp>
#include <cerrno>

#include "platform/platform.h"

namespace lumvera::platform {

bool isTemporaryAcceptError(const std::error_code& error) {
  // asio reports in a category of its own; errno values are the same in all
  // three here.
  if (error.category() != asio::error::get_system_category() &&
      error.category() != std::system_category() && error.category() != std::generic_category()) {
    return false;
  }
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:  // a peer that reset before it was accepted
    case EINTR:
    case EAGAIN:
    // Errors already pending on the new connection, which Linux hands back
    // from accept; accept(2) asks that they be retried like EAGAIN. The
    // listener itself is fine, and ending the loop on one of them would
    // leave the launcher running without serving. EPERM is a firewall rule
    // refusing that one connection, ETIMEDOUT one that expired in the queue.
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
#ifdef ENONET
    case ENONET:
#endif
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
    case ETIMEDOUT:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace lumvera::platform
