// Frames a reply for the wire: status line, headers in their fixed order,
// and the decisions that follow from them (length, chunking, keep-alive).
#pragma once

#include <string>
#include <string_view>

#include "service/reply.h"

namespace lumvera {

// Bodies up to this size without a length of their own get an exact
// "Content-Length"; longer ones are chunked (HTTP/1.1) or end with the
// connection (HTTP/1.0).
inline constexpr std::size_t heldBackBodyBytes = 2048;

struct ReplyContext {
  bool isHead = false;
  bool isHttp11 = true;           // the request's version is 1.1 or later
  bool clientWantsClose = false;  // "Connection: close", or 1.0 without keep-alive
  bool mustClose = false;         // the server closes after this reply anyway
};

struct Framing {
  bool sendBody = true;  // false for HEAD and for statuses without a body
  bool chunked = false;
  bool keepAlive = true;
};

// Appends the status line and headers, empty line included, to out.
Framing writeReplyHead(Reply& reply, const ReplyContext& context, std::string& out);

// Appends the in-memory body to out as framing says (chunked or plain).
void writeReplyBody(const Reply& reply, const Framing& framing, std::string& out);

// The current "Date" value, formatted at most once a second per thread.
std::string_view currentHttpDate();

}  // namespace lumvera
