// The route table: the server's own answers ("*" targets, CONNECT, the
// canonical-path redirect), then the route the decoded path takes: an exact
// path, else the longest prefix. Before any route but one that answers every
// host, a request must name this machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

struct Route {
  enum class Match { exact, prefix };
  std::string path;  // decoded; a prefix ends in "/", and "/" is the catch-all
  Match match = Match::exact;
  Handler handler;
  // Answered whatever host the request names; every other route first
  // refuses one that is not this machine, before its handler can touch
  // the disk.
  bool answersAnyHost = false;
};

using Routes = std::vector<Route>;

// The reply to one request, from the route it takes; 404 when none matches.
Reply dispatch(const Request& request, const Routes& routes);

// The handler that serves with the route table.
Handler routeHandler(Routes routes);

}  // namespace lumvera
