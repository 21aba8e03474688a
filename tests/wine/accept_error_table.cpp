// Cross-built and run under Wine: the accept failures as the Windows build
// sees them (asio's codes, Winsock's and Win32's in the system category),
// against the rule that tells which ones pass by themselves. Prints each
// mismatch and ends with status 1 if there is one.
#include <asio/error.hpp>

#include <cstdio>
#include <system_error>

#include "platform/platform.h"

namespace {

std::error_code system(int code) { return {code, std::system_category()}; }

struct Case {
  const char* name;
  std::error_code error;
  bool temporary;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"WSAEMFILE", system(WSAEMFILE), true},
      {"ERROR_TOO_MANY_OPEN_FILES", system(ERROR_TOO_MANY_OPEN_FILES), true},
      {"WSAENOBUFS", system(WSAENOBUFS), true},
      {"ERROR_NO_SYSTEM_RESOURCES", system(ERROR_NO_SYSTEM_RESOURCES), true},
      {"ERROR_NOT_ENOUGH_MEMORY", system(ERROR_NOT_ENOUGH_MEMORY), true},
      {"ERROR_OUTOFMEMORY", system(ERROR_OUTOFMEMORY), true},
      {"WSAECONNABORTED", system(WSAECONNABORTED), true},
      {"ERROR_CONNECTION_ABORTED", system(ERROR_CONNECTION_ABORTED), true},
      {"WSAECONNRESET (reset before accept)", system(WSAECONNRESET), true},
      {"ERROR_NETNAME_DELETED", system(ERROR_NETNAME_DELETED), true},
      {"WSAEINTR", system(WSAEINTR), true},
      {"WSAEWOULDBLOCK", system(WSAEWOULDBLOCK), true},
      {"ERROR_RETRY", system(ERROR_RETRY), true},
      {"WSAENETDOWN", system(WSAENETDOWN), true},
      {"WSAEINPROGRESS", system(WSAEINPROGRESS), true},
      {"asio connection_aborted", asio::error::connection_aborted, true},
      {"asio connection_reset", asio::error::connection_reset, true},
      {"asio no_buffer_space", asio::error::no_buffer_space, true},
      {"asio no_memory", asio::error::no_memory, true},
      {"asio no_descriptors", asio::error::no_descriptors, true},
      {"asio try_again", asio::error::try_again, true},
      {"asio would_block", asio::error::would_block, true},
      {"asio interrupted", asio::error::interrupted, true},
      {"errc too_many_files_open", std::make_error_code(std::errc::too_many_files_open), true},
      {"errc connection_reset", std::make_error_code(std::errc::connection_reset), true},
      // Not passing: a closed or broken listener, a cancelled accept.
      {"asio operation_aborted", asio::error::operation_aborted, false},
      {"ERROR_OPERATION_ABORTED", system(ERROR_OPERATION_ABORTED), false},
      {"WSAENOTSOCK", system(WSAENOTSOCK), false},
      {"WSAEINVAL", system(WSAEINVAL), false},
      {"WSAEOPNOTSUPP", system(WSAEOPNOTSUPP), false},
      {"WSAEFAULT", system(WSAEFAULT), false},
      {"asio bad_descriptor", asio::error::bad_descriptor, false},
      {"ERROR_INVALID_HANDLE", system(ERROR_INVALID_HANDLE), false},
      {"ERROR_ACCESS_DENIED", system(ERROR_ACCESS_DENIED), false},
      // Same value as WSAEMFILE, other category.
      {"generic 10024", std::error_code(WSAEMFILE, std::generic_category()), false},
  };
  int failures = 0;
  for (const auto& c : cases) {
    const bool temporary = lumvera::platform::isTemporaryAcceptError(c.error);
    if (temporary != c.temporary) {
      std::printf("%s (%s %d): %s, wanted %s\n", c.name, c.error.category().name(), c.error.value(),
                  temporary ? "temporary" : "final", c.temporary ? "temporary" : "final");
      ++failures;
    }
  }
  std::printf("%d of %zu cases as wanted\n", static_cast<int>(std::size(cases)) - failures, std::size(cases));
  return failures == 0 ? 0 : 1;
}
