// Sends replies on a connection's socket: what writeReply lays out (the head
// and an in-memory or read-in body) in one write, the rest of a long file
// body from the disk by sendfile.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/reply.h"
#include "http/reply_writer.h"
#include "server/awaiting.h"

namespace lumvera {

// What a send put on the wire.
struct Sent {
  std::int64_t bytes = 0;
  // False when the connection must end: the peer gone, or a file that
  // shrank while it was sent.
  bool whole = true;
};

// Sends bytes whole, or as many as the connection took before it broke.
Task<Sent> sendBytes(Socket& socket, std::string_view bytes);

// Sends the reply as framing says.
Task<Sent> sendReply(Socket& socket, const Reply& reply, const Framing& framing);

}  // namespace lumvera
