// Socket options for accepted connections and the probe's socket, and the
// send of the bytes that go ahead of a file.
#include "platform/platform.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>

// Older mingw-w64 headers lack the initial-RTO control (Windows 8 and later).
#ifndef SIO_TCP_INITIAL_RTO
#define SIO_TCP_INITIAL_RTO _WSAIOW(IOC_VENDOR, 17)
#define TCP_INITIAL_RTO_UNSPECIFIED_RTT ((USHORT)-1)
#define TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS ((UCHAR)-2)
typedef struct _TCP_INITIAL_RTO_PARAMETERS {
  USHORT Rtt;
  UCHAR MaxSynRetransmissions;
} TCP_INITIAL_RTO_PARAMETERS;
#endif

namespace lumvera::platform {
namespace {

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

}  // namespace

void prepareAcceptedSocket(std::intptr_t handle) {
  const auto socket = static_cast<SOCKET>(handle);
  const BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  makeNonInheritable(handle);
  setKeepAlive(handle, keepAliveIdle, keepAliveInterval);
}

// Windows answers a refused SYN by sending it again, for about a second, before
// the connect fails; with no SYN retransmissions the refusal ends it at once.
// A system that does not know the setting only connects more slowly, so its
// refusal is ignored.
void prepareQuickConnect(std::intptr_t socketHandle) {
  TCP_INITIAL_RTO_PARAMETERS parameters{};
  parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
  parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
  DWORD returned = 0;
  WSAIoctl(static_cast<SOCKET>(socketHandle), SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters,
           nullptr, 0, &returned, nullptr, nullptr);
}

// Winsock has no flag for it: the bytes go as they are.
SendResult sendBytesBeforeMore(std::intptr_t socketHandle, std::string_view bytes) {
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
  const int sent = ::send(static_cast<SOCKET>(socketHandle), bytes.data(), length, 0);
  if (sent >= 0) return {static_cast<std::size_t>(sent), {}};
  const int failure = WSAGetLastError();
  if (failure == WSAEWOULDBLOCK) return {0, std::make_error_code(std::errc::operation_would_block)};
  return {0, std::error_code(failure, std::system_category())};
}

}  // namespace lumvera::platform
