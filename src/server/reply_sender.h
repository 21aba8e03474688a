// Sends replies on a connection's socket: what writeReply lays out (the head
// and an in-memory or read-in body) in one write, the rest of a long file
// body from the disk by sendfile.
#pragma once

#include <cstdint>
#include <string>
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

// A reply begun without a wait: laid out, and written as far as the socket
// took it at once.
struct StartedReply {
  Sent sent;  // not whole when the connection broke or the file went
  WrittenReply written = WrittenReply::whole;
  // What is still to go: the rest of a whole reply, or the head that the
  // file ranges follow. In the thread's buffer, or in ownOut when the reply
  // outgrew it (a move of ownOut keeps its bytes where they are).
  std::string_view left;
  std::string ownOut;

  bool done() const { return !sent.whole || (written == WrittenReply::whole && left.empty()); }
};

// Lays the reply out and writes what the socket takes now.
StartedReply startReply(Socket& socket, const Reply& reply, const Framing& framing);

// Sends what startReply left, the socket's waits included. It starts at
// once when awaited, so a rest in the thread's buffer is taken before any
// other connection of the thread writes there.
Task<Sent> finishReply(Socket& socket, const Reply& reply, const StartedReply& started);

// Sends the reply as framing says.
Task<Sent> sendReply(Socket& socket, const Reply& reply, const Framing& framing);

}  // namespace lumvera
