#include "service/respond.h"

#include <exception>
#include <string>

#include "service/diagnostics.h"
#include "service/error_reply.h"

namespace lumvera {

namespace {

void logFault(const Request& request, const asio::ip::tcp::endpoint& peer, const std::exception& fault) {
  const std::string name = peer.address().to_string() + ":" + std::to_string(peer.port());
  std::string trace = "connection task for " + name + "\n  serving " + std::string(request.method) + " " +
                      std::string(request.target);
  if (trace.size() > 65536) trace.resize(65536);
  logDiagnostic("http: panic serving " + name + ": " + fault.what() + "\n" + trace);
}

std::optional<Reply> replyTo(const Request& request, const Routes& routes, const asio::ip::tcp::endpoint& peer) {
  // 100-continue is the only expectation there is; any other is refused
  // and the body left unread.
  if (!request.expect.empty() && !request.expectsContinue) {
    Reply reply = errorReply(417);
    reply.closeConnection = true;
    return reply;
  }
  std::optional<Reply> reply;
  try {
    reply = dispatch(request, routes);
  } catch (const std::exception& fault) {
    logFault(request, peer, fault);
    return std::nullopt;
  }
  // The interim reply is only sent once a handler reads the body, and none
  // does: answer at once and close rather than read it.
  if (request.expectsContinue && request.isAtLeast11() && request.hasBody()) reply->closeConnection = true;
  return reply;
}

}  // namespace

std::optional<Response> respond(const Request& request, const Routes& routes, const asio::ip::tcp::endpoint& peer) {
  std::optional<Reply> reply = replyTo(request, routes, peer);
  if (!reply) return std::nullopt;
  Response response{std::move(*reply), replyContextFor(request), {}};
  response.framing = frameReply(response.reply, response.context);
  response.framing.keepAlive = keepsConnection(response.context, response.reply, response.framing, true, false);
  return response;
}

}  // namespace lumvera
