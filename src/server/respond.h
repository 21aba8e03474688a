// The service's answer to one parsed request, before any byte is written:
// the one step from a request to what goes on the wire, shared by the
// connection and by tests that call the service without a socket.
#pragma once

#include <asio/ip/tcp.hpp>
#include <optional>

#include "http/reply.h"
#include "http/reply_writer.h"
#include "http/request.h"
#include "site/routes.h"

namespace lumvera {

// A reply and how it is framed for the request it answers.
struct Response {
  Reply reply;
  ReplyContext context;
  // keepAlive as far as the request and the reply allow; the connection ends
  // it still when the body cannot be read away or the server is closing.
  Framing framing;
};

// The Expect rules (RFC 9110 10.1.1), then the route table, then framing.
// nullopt when a handler failed: the fault is logged, naming the peer, and
// the connection ends without a reply.
std::optional<Response> respond(const Request& request, const Routes& routes, const asio::ip::tcp::endpoint& peer);

}  // namespace lumvera
