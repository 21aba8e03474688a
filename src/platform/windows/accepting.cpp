#include "platform/platform.h"

namespace lumvera::platform {

// AcceptEx through the completion port: there is no ready state to wait for.
bool takesReadyConnections() { return false; }

std::intptr_t takeConnection(std::intptr_t, void*, std::size_t&, std::error_code& error) {
  error = std::make_error_code(std::errc::operation_not_supported);
  return -1;
}

}  // namespace lumvera::platform
