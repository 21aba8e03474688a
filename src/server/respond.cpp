#include "server/respond.h"

#include <exception>
#include <string>

#include "server/diagnostics.h"
#include "http/error_reply.h"

namespace lumvera {

namespace {

void logFault(const Request& request, const asio::ip::tcp::endpoint& peer, const std::exception& fault) {
  const std::string name = peer.address().to_string() + ":" + std::to_string(peer.port());
  std::string trace = "connection task for " + name + "\n  serving " + std::string(request.method) + " " +
                      std::string(request.target);
  if (trace.size() > 65536) trace.resize(65536);
  logDiagnostic("http: panic serving " + name + ": " + fault.what() + "\n" + trace);
}

}  // namespace

std::optional<Response> respond(const Request& request, const Routes& routes, const asio::ip::tcp::endpoint& peer) {
  // The reply is made where it stays: it holds vectors, strings and the
  // open file, and a move from one wrapper into the next is paid by every
  // request. One variable on every return lets it leave in place as well.
  std::optional<Response> response(std::in_place);
  Reply& reply = response->reply;
  // 100-continue is the only expectation there is; any other is refused
  // and the body left unread.
  if (!request.expect.empty() && !request.expectsContinue) {
    reply = errorReply(417);
    reply.closeConnection = true;
  } else {
    try {
      reply = dispatch(request, routes);
    } catch (const std::exception& fault) {
      logFault(request, peer, fault);
      response.reset();
      return response;
    }
    // The interim reply is only sent once a handler reads the body, and none
    // does: answer at once and close rather than read it.
    if (request.expectsContinue && request.isAtLeast11() && request.hasBody()) reply.closeConnection = true;
  }
  response->context = replyContextFor(request);
  response->framing = frameReply(reply, response->context);
  response->framing.keepAlive = keepsConnection(response->context, reply, response->framing, true, false);
  return response;
}

}  // namespace lumvera
