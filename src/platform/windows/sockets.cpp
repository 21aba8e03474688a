// Socket options for the listener and accepted connections.
#include "platform/platform.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>

namespace lumvera::platform {

void makeNonInheritable(std::intptr_t socketHandle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socketHandle), HANDLE_FLAG_INHERIT, 0);
}

std::error_code setKeepAlive(std::intptr_t socketHandle, std::chrono::seconds idle,
                             std::chrono::seconds interval) {
  const auto socket = static_cast<SOCKET>(socketHandle);
  // SIO_KEEPALIVE_VALS sets both times in one call and turns keep-alive on.
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime =
      static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(idle).count());
  settings.keepaliveinterval =
      static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(interval).count());
  DWORD returned = 0;
  if (WSAIoctl(socket, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
               nullptr, nullptr) != 0) {
    return {WSAGetLastError(), std::system_category()};
  }
  return {};
}

// Windows has no option that only lets a port in TIME_WAIT be bound again;
// SO_REUSEADDR there would let two listeners share the port.
bool listenerReusesTimeWaitPort() { return false; }

}  // namespace lumvera::platform
