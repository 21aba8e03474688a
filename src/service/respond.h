// The service's answer to one parsed request, before any byte is written.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "service/reply.h"
#include "service/request.h"
#include "service/routes.h"

namespace lumvera {

// The Expect rules (RFC 9110 10.1.1), then the route table. nullopt when a
// handler failed: the fault is logged, naming the peer, and the connection
// ends without a reply.
std::optional<Reply> respond(const Request& request, const Routes& routes,
                             const std::function<std::string()>& peerName);

}  // namespace lumvera
