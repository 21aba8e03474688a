// Frames a reply for the wire: status line, headers in their fixed order,
// and the decisions that follow from them (length, chunking, keep-alive).
#pragma once

#include <string>
#include <string_view>

#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

// Bodies up to this size without a length of their own get an exact
// "Content-Length"; longer ones are chunked (HTTP/1.1) or end with the
// connection (HTTP/1.0).
inline constexpr std::size_t heldBackBodyBytes = 2048;

// What framing needs to know of the request. Taken from it at once: the
// request lives in the reader's space only until the connection next waits.
struct ReplyContext {
  bool isHead = false;
  bool isHttp11 = true;           // the request's version is 1.1 or later
  bool clientWantsClose = false;  // "Connection: close", or 1.0 without keep-alive
};

ReplyContext replyContextFor(const Request& request);

struct Framing {
  bool sendBody = true;     // false for HEAD and for statuses without a body
  bool addsLength = false;  // the writer adds the length of the in-memory body
  bool chunked = false;
  bool endIsKnown = true;   // a length, chunks or no body at all tell the peer where the reply ends
  bool keepAlive = true;
};

// How the reply goes on the wire; keepAlive is left for keepsConnection.
Framing frameReply(const Reply& reply, const ReplyContext& context);

// Whether the connection carries another request after this reply: not when
// either side asked to close, when the request's body was not read whole,
// when the server is closing, or for HTTP/1.0 when the reply's end cannot
// be found but by the close.
bool keepsConnection(const ReplyContext& context, const Reply& reply, const Framing& framing, bool bodyRead,
                     bool serverClosing);

// Appends the status line and headers, empty line included, to out.
void writeReplyHead(const Reply& reply, const ReplyContext& context, const Framing& framing, std::string& out);

// Appends the in-memory body to out as framing says (chunked or plain).
void writeReplyBody(const Reply& reply, const Framing& framing, std::string& out);

// The current "Date" value, formatted at most once a second per thread.
std::string_view currentHttpDate();

}  // namespace lumvera
