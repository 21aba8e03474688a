// Every error reply the service sends: the plain-text one a handler returns,
// the bare status, and the canned bytes for a request that cannot be read at
// all.
#pragma once

#include <string_view>

#include "http/reply.h"
#include "http/request_parser.h"

namespace lumvera {

inline constexpr std::string_view notFoundText = "404 page not found";

// The plain-text error reply: the status, the text and a line feed, typed
// as plain UTF-8 text and marked nosniff.
Reply errorReply(int status, std::string_view text);

// The error reply that is the status alone: no body, no header of its own.
Reply errorReply(int status);

// The exact bytes sent for a request that cannot be read, the connection
// closing after them; empty for complete and incomplete.
std::string_view cannedReplyBytes(ParseStatus status);

}  // namespace lumvera
