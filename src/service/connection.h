// One connection's life: read a request, dispatch it, send the reply, and
// again while the connection is kept.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "service/server.h"

namespace lumvera {

asio::awaitable<void> serveConnection(Server& server, Server::Worker& worker, asio::ip::tcp::socket socket);

}  // namespace lumvera
