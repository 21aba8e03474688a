// How the server's coroutines wait on asio: the completion tokens, which
// hand back the error beside the result instead of throwing it, and the one
// test for a call on a non-blocking socket that would have had to wait.
#pragma once

#include <asio/basic_stream_socket.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

namespace lumvera {

inline constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);

// A connection lives on the io_context of its thread, and its socket and
// coroutines say so in their type. The executor of any kind is 48 bytes,
// and an idle connection holds several: in its socket, its coroutine's
// start, the wait it is in. This one is the context's address.
using ThreadExecutor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<asio::ip::tcp, ThreadExecutor>;
template <typename T>
using Task = asio::awaitable<T, ThreadExecutor>;
inline constexpr auto useTask = asio::experimental::as_tuple(asio::use_awaitable_t<ThreadExecutor>{});

// Asio's socket calls and the platform's file sending both come here.
inline bool isWouldBlock(const std::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again ||
         error == std::errc::operation_would_block;
}

}  // namespace lumvera
