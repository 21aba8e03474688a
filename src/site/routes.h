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
  // Whether its replies carry the table's own headers; a reply that is a
  // protocol of its own (the marker) stays as it is.
  bool takesTableHeaders = true;
};

using Routes = std::vector<Route>;

// Headers that every reply of the table carries (its own redirects and
// errors too), but those of a route that takes none; each set with replace
// semantics, after the reply is made.
using TableHeaders = std::vector<ReplyHeader>;

// The reply to one request, from the route it takes; 404 when none matches.
Reply dispatch(const Request& request, const Routes& routes, const TableHeaders& tableHeaders = {});

// The handler that serves with the route table.
Handler routeHandler(Routes routes, TableHeaders tableHeaders = {});

}  // namespace lumvera
