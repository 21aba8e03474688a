// Frames a reply for the wire and writes it out: the one decision of how a
// reply ends and whether the connection goes on, and the one serializer of
// status line, headers and body.
#pragma once

#include <cstdint>
#include <string>

#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

// Bodies up to this size without a length of their own get an exact
// "Content-Length"; longer ones are chunked (HTTP/1.1) or end with the
// connection (HTTP/1.0).
inline constexpr std::size_t heldBackBodyBytes = 2048;

// File bodies up to this size (a small file, or all parts of a range reply)
// are read in and leave in the same write as their head.
inline constexpr std::int64_t inlineFileBytes = 32 * 1024;

// What framing needs to know of the request. Taken from it before its body
// is read away: the request's views end when the reader finishes it.
struct RequestFacts {
  bool isHead = false;
  bool isAtLeast11 = true;
  // "Connection: close", 1.0 without keep-alive, or a body whose end is in doubt
  bool clientWantsClose = false;
  // The client asked for the close itself, so it sends no further request
  // (RFC 9112 9.6); not when only the body's end is in doubt.
  bool clientSendsNoMore = false;
};

RequestFacts requestFacts(const Request& request);

struct Framing {
  bool isAtLeast11 = true;  // the reply's version: HTTP/1.1, else HTTP/1.0
  bool sendBody = true;     // false for HEAD and for statuses without a body
  bool addsLength = false;  // the writer adds the length of the in-memory body
  bool chunked = false;
  // Whether the connection carries another request after this reply: not
  // when either side asked to close, when the request's body was not read
  // whole, when the server is closing, or for HTTP/1.0 when the reply's end
  // cannot be found but by the close.
  bool keepAlive = true;
};

// How the reply goes on the wire, decided once its request's body has been
// read away or left.
Framing frameReply(const Reply& reply, const RequestFacts& request, bool bodyRead, bool serverClosing);

// How much of a reply writeReply put into its output.
enum class WrittenReply {
  whole,
  // The file body was too long to read in: the output ends with the head
  // of its first part (when it has parts), and each piece's file range,
  // then the next part's head, is still to follow, and the closing
  // delimiter after the last.
  fileRangesLeft,
  fileUnreadable,
};

// The bytes of the file a piece stands for.
ByteRange rangeOf(const BodyPiece& piece);

// Appends the reply's bytes to out in the order they go on the wire: the
// head, then the body as framing says, a file body read in when it is at
// most readInBytes long.
WrittenReply writeReply(const Reply& reply, const Framing& framing, std::string& out,
                        std::int64_t readInBytes = inlineFileBytes);

}  // namespace lumvera
