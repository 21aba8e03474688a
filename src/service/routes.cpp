/*
 * Maps a parsed request to a reply. dispatch handles asterisk-form and CONNECT targets, and
 * redirects other targets whose path is not canonical. It passes the rest to route, which serves
 * the marker for any host, gives 404 when no site handler exists, refuses non-loopback hosts, and
 * otherwise hands the request to the site.
 */
#include "service/routes.h"

#include "service/loopback_host.h"
#include "service/marker.h"
#include "service/request_parser.h"

namespace lumvera {

namespace {

void notFound(Reply& reply) { plainTextError(reply, 404, "404 page not found"); }

// Escapes the five characters that matter in HTML text and quoted attributes; other bytes pass
// unchanged.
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

// A 307 that keeps the query; only GET gets the small HTML body with its escaped link, and HEAD
// gets just the type.
void redirect(const Request& request, std::string location, Reply& reply) {
  if (!request.query.empty()) {
    location.push_back('?');
    location.append(request.query);
  }
  reply.status = 307;
  if (request.method == "GET" || request.method == "HEAD")
    reply.setHeader("Content-Type", "text/html; charset=utf-8");
  if (request.method == "GET") {
    reply.body = "<a href=\"";
    appendHtmlEscaped(reply.body, location);
    reply.body += "\">Temporary Redirect</a>.\n\n";
  }
  reply.setHeader("Location", location);
}

// A path of exactly one segment that decodes to "__lumvera".
bool isMarkerRoute(std::string_view path) {
  if (path == markerPath) return true;
  // Otherwise only a single segment holding a percent escape is decoded and compared; a failed
  // decode is no match.
  if (path.size() < 2 || path.front() != '/' || path.find('/', 1) != std::string_view::npos) return false;
  if (path.find('%') == std::string_view::npos) return false;
  std::string decoded;
  if (!percentDecode(path.substr(1), decoded)) return false;
  return decoded == markerPath.substr(1);
}

void route(std::string_view path, const Request& request, const Routes& routes, Reply& reply) {
  if (isMarkerRoute(path)) {
    handleMarker(request, reply);
    return;
  }
  if (!routes.site) {
    notFound(reply);
    return;
  }
  // Before the site touches the disk: only the marker answers other hosts.
  if (!namesLoopbackHost(request)) {
    plainTextError(reply, 403, "403 Forbidden: host not allowed");
    return;
  }
  routes.site(request, reply);
}

}  // namespace

std::string canonicalPath(std::string_view received) {
  std::string out;
  out.reserve(received.size() + 1);
  out.push_back('/');
  // Cleaning on "/" only: empty and "." segments go, ".." takes the last
  // segment back and never climbs above the root.
  std::size_t pos = 0;
  // Example: "/a/./b/../c" gives segments "", "a", ".", "b", "..", "c". out grows to "/a/b/",
  // falls back to "/a/", becomes "/a/c/", and loses its trailing slash, giving "/a/c".
  while (pos < received.size()) {
    const auto slash = received.find('/', pos);
    const std::string_view segment =
        received.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? received.size() : slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (out.size() > 1) {
        out.pop_back();  // the "/" after the last segment
        out.resize(out.rfind('/') + 1);
      }
      continue;
    }
    out.append(segment);
    out.push_back('/');
  }
  // A trailing slash survives only if the received path had one; the root "/" stays as is.
  if (out.size() > 1 && !received.ends_with('/')) out.pop_back();
  return out;
}

void dispatch(const Request& request, const Routes& routes, Reply& reply) {
  // An asterisk target gets an empty 200 only for OPTIONS; any other method gets 400, and the
  // connection closes.
  if (request.form == TargetForm::asterisk) {
    if (request.method == "OPTIONS") {
      reply.status = 200;
      reply.setHeader("Content-Length", "0");
      return;
    }
    reply.status = 400;
    if (request.isAtLeast11()) reply.setHeader("Connection", "close");
    reply.closeConnection = true;
    return;
  }
  if (request.method == "CONNECT") {
    // CONNECT with an authority target finds nothing; its other forms are routed on the received
    // path, with no canonical redirect.
    if (request.form == TargetForm::authority) {
      notFound(reply);
      return;
    }
    route(request.receivedPath, request, routes, reply);
    return;
  }
  std::string canonical = canonicalPath(request.receivedPath);
  // Example: "/a//b" canonicalizes to "/a/b", differs, and is answered with a 307 to "/a/b".
  if (canonical != request.receivedPath) {
    redirect(request, std::move(canonical), reply);
    return;
  }
  route(request.receivedPath, request, routes, reply);
}

}  // namespace lumvera
