// One connection's life: read a request, dispatch it, send the reply, and
// again while the connection is kept.
#pragma once

// A standard header before any of asio's: asio picks its allocation
// functions by what the standard library has declared when its configuration
// is read, and every file must pick the same (aligned_alloc/free against
// operator new/delete otherwise).
#include <cstddef>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "service/server.h"

namespace lumvera {

asio::awaitable<void> serveConnection(Server& server, Server::Worker& worker, asio::ip::tcp::socket socket);

}  // namespace lumvera
