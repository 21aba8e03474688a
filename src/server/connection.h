// One connection's life: read a request, respond, send the reply, and again
// while the connection is kept.
#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>

#include "http/handler.h"
#include "server/awaiting.h"
#include "server/connection_list.h"

namespace lumvera {

// What the connections of one serving thread share. The server owns one per
// thread; each connection holds a reference to its thread's.
struct ConnectionContext {
  const Handler& handler;
  const std::atomic<bool>& serverClosing;
  ConnectionList connections;  // touched only on the context's thread
};

// A connection as the accept hands it on: the accept learns the peer's
// address along with the socket, at no cost of its own.
struct AcceptedConnection {
  Socket socket;
  asio::ip::tcp::endpoint peer;
};

// Serves the requests that arrive on the connection until either side ends
// it or the server is closing; enlisted in the context's connections
// meanwhile.
Task<void> serveConnection(AcceptedConnection connection, ConnectionContext& context);

}  // namespace lumvera
