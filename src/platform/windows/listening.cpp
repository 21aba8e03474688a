// The listener's own socket, and who holds the port when it cannot be had.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/windows/text.h"

namespace lumvera::platform {
namespace {

std::error_code lastSocketError() { return {WSAGetLastError(), std::system_category()}; }

using GetExtendedTcpTableFunction = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// The listeners of one address family, owners included; empty when the
// system will not say.
std::vector<unsigned char> listenerTable(GetExtendedTcpTableFunction getTable, ULONG family) {
  std::vector<unsigned char> table(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(table.size());
    const DWORD result = getTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    table.resize(size + 1024);  // listeners come and go between the calls
  }
  return {};
}

bool isLoopbackOrAny(const UCHAR (&address)[16]) {
  static constexpr UCHAR any[16] = {};
  static constexpr UCHAR mappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return std::memcmp(address, any, 16) == 0 || std::memcmp(address, mappedLoopback, 16) == 0;
}

// The owner of a listener on 127.0.0.1 or on every IPv4 address, else on
// the IPv6 address that also takes IPv4; 0 when none is known.
DWORD listeningProcess(GetExtendedTcpTableFunction getTable, std::uint16_t port) {
  const DWORD networkPort = htons(port);
  const auto v4 = listenerTable(getTable, AF_INET);
  if (!v4.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if ((row.dwLocalPort & 0xffff) == networkPort && row.dwOwningPid != 0 &&
          (row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY)))
        return row.dwOwningPid;
    }
  }
  const auto v6 = listenerTable(getTable, AF_INET6);
  if (!v6.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if ((row.dwLocalPort & 0xffff) == networkPort && row.dwOwningPid != 0 && isLoopbackOrAny(row.ucLocalAddr))
        return row.dwOwningPid;
    }
  }
  return 0;
}

// The base name of the process's program file; empty when the system does
// not let this process see it (the System process, a protected service).
std::string programName(DWORD processId) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return {};
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const BOOL named = QueryFullProcessImageNameW(process, 0, path.data(), &size);
  CloseHandle(process);
  if (!named) return {};
  path.resize(size);
  const auto separator = path.find_last_of(L"\\/");
  return windows::toUtf8(separator == std::wstring::npos ? path : path.substr(separator + 1));
}

}  // namespace

ListeningSocket openListeningSocket(std::uint32_t address, std::uint16_t port) {
  const SOCKET socket =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return {-1, lastSocketError()};
  // No address-sharing option: Windows has none that only lets a port in
  // TIME_WAIT be bound again, and SO_REUSEADDR would let two listeners share it.
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
      listen(socket, SOMAXCONN) != 0) {
    const std::error_code error = lastSocketError();
    closesocket(socket);
    return {-1, error};
  }
  return {static_cast<std::intptr_t>(socket), {}};
}

void closeSocket(std::intptr_t handle) { closesocket(static_cast<SOCKET>(handle)); }

// A socket joins one completion port for good, and a copy of it made by
// WSADuplicateSocket is the same socket to the port: it cannot join
// another. Here one thread accepts for all.
SocketCopy duplicateSocket(std::intptr_t) { return {-1, std::make_error_code(std::errc::operation_not_supported)}; }

// WSAEACCES is what a port inside a range that Hyper-V, WSL 2 or Docker
// reserved gives (or one another program holds exclusively).
ListenFailure listenFailureKind(const std::error_code& error) {
  if (error.category() != std::system_category()) return ListenFailure::other;
  if (error.value() == WSAEADDRINUSE) return ListenFailure::inUse;
  if (error.value() == WSAEACCES) return ListenFailure::refused;
  return ListenFailure::other;
}

// iphlpapi.dll is no KnownDLL: imported, it would be looked for beside the
// program first. Taken from the system folder alone, it is the system's.
std::optional<PortOwner> findLoopbackPortOwner(std::uint16_t port) {
  const HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return std::nullopt;
  const auto getTable = reinterpret_cast<GetExtendedTcpTableFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedTcpTable")));
  const DWORD processId = getTable ? listeningProcess(getTable, port) : 0;
  FreeLibrary(library);
  if (processId == 0) return std::nullopt;
  return PortOwner{processId, programName(processId)};
}

HostSystem hostSystem() { return HostSystem::windows; }

}  // namespace lumvera::platform
