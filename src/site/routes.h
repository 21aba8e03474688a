// The route table: the server's own answers ("*" targets, CONNECT, the
// canonical-path redirect), then the marker path or the catch-all site.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

struct Routes {
  Handler site;  // the catch-all "/"; without it other paths get not-found
};

// The canonical form of a received (still percent-encoded) path: rooted,
// lexically cleaned on "/" only, with a trailing "/" kept.
std::string canonicalPath(std::string_view receivedPath);

// The reply to one request, from the route it takes.
Reply dispatch(const Request& request, const Routes& routes);

// The handler that serves with the route table.
Handler routeHandler(Routes routes);

}  // namespace lumvera
