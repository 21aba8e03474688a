// Accept failures as the Windows build sees them: asio hands over the
// Winsock or Win32 code of the failed AcceptEx call or of its completion in
// its own system category ("asio.system"), and neither that category nor
// this toolchain's std::system_category maps them to std::errc conditions,
// so they are told apart by value.
#include <asio/error.hpp>

#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>

namespace lumvera::platform {
namespace {

bool isTemporaryCode(int code) {
  switch (code) {
    case WSAEMFILE:
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAENOBUFS:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case WSAECONNABORTED:
    case ERROR_CONNECTION_ABORTED:
    // A peer that reset before it was accepted: WSAECONNRESET from AcceptEx,
    // ERROR_NETNAME_DELETED from its completion.
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case ERROR_RETRY:
    // From Microsoft's lists for accept and AcceptEx: a network subsystem
    // that failed may come back, and a blocking call in progress ends; the
    // listener is not at fault in either. WSAEINVAL, WSAENOTSOCK,
    // WSAEOPNOTSUPP and WSAEFAULT are, and stay final.
    case WSAENETDOWN:
    case WSAEINPROGRESS:
      return true;
    default:
      return false;
  }
}

bool isTemporaryCondition(int value) {
  switch (static_cast<std::errc>(value)) {
    case std::errc::too_many_files_open:
    case std::errc::too_many_files_open_in_system:
    case std::errc::no_buffer_space:
    case std::errc::not_enough_memory:
    case std::errc::connection_aborted:
    case std::errc::connection_reset:
    case std::errc::interrupted:
    case std::errc::resource_unavailable_try_again:
    case std::errc::operation_would_block:
    case std::errc::network_down:
    case std::errc::operation_in_progress:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool isTemporaryAcceptError(const std::error_code& error) {
  if (error.category() == asio::error::get_system_category() ||
      error.category() == std::system_category()) {
    return isTemporaryCode(error.value());
  }
  if (error.category() == std::generic_category()) return isTemporaryCondition(error.value());
  return false;
}

}  // namespace lumvera::platform
