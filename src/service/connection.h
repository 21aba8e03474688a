// One connection's life: read a request, respond, send the reply, and again
// while the connection is kept.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>

#include "service/connection_list.h"
#include "service/routes.h"

namespace lumvera {

// Serves the requests that arrive on socket until either side ends the
// connection or serverClosing is set; enlisted in connections meanwhile.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, const Routes& routes,
                                      const std::atomic<bool>& serverClosing, ConnectionList& connections);

}  // namespace lumvera
