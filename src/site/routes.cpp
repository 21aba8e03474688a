#include "site/routes.h"

#include "http/error_reply.h"
#include "paths/url_path.h"
#include "site/loopback_host.h"

namespace lumvera {

namespace {

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

Reply redirect(const Request& request, std::string_view path) {
  const std::string location = withQuery(std::string(path), request.query);
  Reply reply;
  reply.status = 307;
  if (request.method == "GET" || request.method == "HEAD")
    reply.setHeader("Content-Type", "text/html; charset=utf-8");
  if (request.method == "GET") {
    reply.body = "<a href=\"";
    appendHtmlEscaped(reply.body, location);
    reply.body += "\">Temporary Redirect</a>.\n\n";
  }
  reply.setHeader("Location", location);
  return reply;
}

// "OPTIONS *" asks about the server as a whole; no other method has a use
// for "*".
Reply asteriskReply(const Request& request) {
  if (request.method == "OPTIONS") {
    Reply reply;
    reply.bodyLength = 0;
    return reply;
  }
  Reply reply = errorReply(400);
  reply.closeConnection = true;
  return reply;
}

// The route for the decoded path: an exact one, else the longest prefix.
const Route* findRoute(const Routes& routes, std::string_view path) {
  const Route* best = nullptr;
  for (const Route& route : routes) {
    if (route.match == Route::Match::exact) {
      if (path == route.path) return &route;
    } else if (path.starts_with(route.path) && (!best || route.path.size() > best->path.size())) {
      best = &route;
    }
  }
  return best;
}

// The reply from the route the request takes, which is left in route; none
// for the table's own replies.
Reply replyFromRoute(const Request& request, const Routes& routes, const Route*& route) {
  if (request.form == TargetForm::asterisk) return asteriskReply(request);
  if (request.method == "CONNECT") {
    // A bare authority names nothing served here; a path is taken as
    // received, without the canonical-path redirect.
    if (request.form == TargetForm::authority) return errorReply(404, notFoundText);
  } else if (std::string canonical = canonicalPath(request.encodedPath); canonical != request.encodedPath) {
    return redirect(request, canonical);
  }
  route = findRoute(routes, request.decodedPath);
  if (!route) return errorReply(404, notFoundText);
  if (!route->answersAnyHost && !namesLoopbackHost(request)) return errorReply(403, "403 Forbidden: host not allowed");
  return route->handler(request);
}

}  // namespace

Reply dispatch(const Request& request, const Routes& routes, const TableHeaders& tableHeaders) {
  const Route* route = nullptr;
  Reply reply = replyFromRoute(request, routes, route);
  if (!tableHeaders.empty() && (!route || route->takesTableHeaders)) {
    for (const ReplyHeader& header : tableHeaders) reply.setHeader(header.name, header.value);
  }
  return reply;
}

Handler routeHandler(Routes routes, TableHeaders tableHeaders) {
  return [routes = std::move(routes), tableHeaders = std::move(tableHeaders)](const Request& request) {
    return dispatch(request, routes, tableHeaders);
  };
}

}  // namespace lumvera
