// AcceptEx and GetAcceptExSockaddrs for asio, without importing mswsock.dll:
// that DLL is no KnownDLL, so Windows would first look for it in the
// program's own folder, where anything dropped beside a downloaded program
// would run inside it. Winsock hands out the same functions through
// WSAIoctl(SIO_GET_EXTENSION_FUNCTION_POINTER) on any TCP socket; these
// definitions take the place of the import library's and forward to them.
#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>

namespace {

std::atomic<LPFN_ACCEPTEX> acceptEx{nullptr};
std::atomic<LPFN_GETACCEPTEXSOCKADDRS> getAcceptExSockaddrs{nullptr};

// On failure WSAGetLastError still holds the fetch's own error.
template <typename Function>
Function extensionFunction(SOCKET socket, GUID guid) {
  Function function = nullptr;
  DWORD bytes = 0;
  if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &function,
               sizeof function, &bytes, nullptr, nullptr) != 0) {
    return nullptr;
  }
  if (!function) WSASetLastError(WSAEOPNOTSUPP);
  return function;
}

// Both come from the listening socket before its first accept, so the
// address reader is there by the time an accept completes. A failed fetch
// leaves its error for the caller (a passing WSAENOBUFS stays passing) and
// is tried again at the next accept.
bool resolveFrom(SOCKET listenSocket) {
  if (acceptEx.load(std::memory_order_acquire)) return true;
  const auto accept = extensionFunction<LPFN_ACCEPTEX>(listenSocket, WSAID_ACCEPTEX);
  if (!accept) return false;
  const auto sockaddrs =
      extensionFunction<LPFN_GETACCEPTEXSOCKADDRS>(listenSocket, WSAID_GETACCEPTEXSOCKADDRS);
  if (!sockaddrs) return false;
  getAcceptExSockaddrs.store(sockaddrs, std::memory_order_release);
  acceptEx.store(accept, std::memory_order_release);
  return true;
}

}  // namespace

extern "C" {

BOOL WINAPI AcceptEx(SOCKET listenSocket, SOCKET acceptSocket, PVOID outputBuffer,
                     DWORD receiveDataLength, DWORD localAddressLength, DWORD remoteAddressLength,
                     LPDWORD bytesReceived, LPOVERLAPPED overlapped) {
  if (!resolveFrom(listenSocket)) return FALSE;
  return acceptEx.load(std::memory_order_acquire)(listenSocket, acceptSocket, outputBuffer,
                                                   receiveDataLength, localAddressLength,
                                                   remoteAddressLength, bytesReceived, overlapped);
}

VOID WINAPI GetAcceptExSockaddrs(PVOID outputBuffer, DWORD receiveDataLength,
                                 DWORD localAddressLength, DWORD remoteAddressLength,
                                 sockaddr** localSockaddr, LPINT localSockaddrLength,
                                 sockaddr** remoteSockaddr, LPINT remoteSockaddrLength) {
  const auto function = getAcceptExSockaddrs.load(std::memory_order_acquire);
  if (!function) {
    *localSockaddr = *remoteSockaddr = nullptr;
    *localSockaddrLength = *remoteSockaddrLength = 0;
    return;
  }
  function(outputBuffer, receiveDataLength, localAddressLength, remoteAddressLength, localSockaddr,
           localSockaddrLength, remoteSockaddr, remoteSockaddrLength);
}

}  // extern "C"
