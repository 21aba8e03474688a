// The server's answer to one parsed request, before any byte is written:
// the Expect rules around the handler, shared by the connection and by tests
// that answer requests without a socket.
#pragma once

#include <asio/ip/tcp.hpp>
#include <optional>

#include "http/handler.h"
#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

// The Expect rules (RFC 9110 10.1.1), then the handler. nullopt when the
// handler failed: the fault is logged, naming the peer, and the connection
// ends without a reply.
std::optional<Reply> respond(const Request& request, const Handler& handler, const asio::ip::tcp::endpoint& peer);

}  // namespace lumvera
