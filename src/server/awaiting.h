// How the server's coroutines wait on asio: the one completion token, which
// hands back the error beside the result instead of throwing it, and the one
// test for a call on a non-blocking socket that would have had to wait.
#pragma once

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

namespace lumvera {

inline constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);

// Asio's socket calls and the platform's file sending both come here.
inline bool isWouldBlock(const std::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again ||
         error == std::errc::operation_would_block;
}

}  // namespace lumvera
