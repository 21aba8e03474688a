#include "server/respond.h"

#include <exception>
#include <string>

#include "http/error_reply.h"
#include "server/diagnostics.h"

namespace lumvera {

namespace {

// A fault's trace names the request; a target near the head's size limit
// would make it a megabyte.
constexpr std::size_t faultTraceBytes = 65536;

void logFault(const Request& request, const asio::ip::tcp::endpoint& peer, std::string_view what) {
  const std::string name = peer.address().to_string() + ":" + std::to_string(peer.port());
  std::string trace = "connection task for " + name + "\n  serving " + std::string(request.method) + " " +
                      std::string(request.target);
  if (trace.size() > faultTraceBytes) trace.resize(faultTraceBytes);
  logDiagnostic("http: panic serving " + name + ": " + std::string(what) + "\n" + trace);
}

}  // namespace

std::optional<Reply> respond(const Request& request, const Handler& handler, const asio::ip::tcp::endpoint& peer) {
  // The reply is made where it stays: it holds vectors, strings and the
  // open file, and a move from one wrapper into the next is paid by every
  // request. One variable on every return lets it leave in place as well.
  std::optional<Reply> reply(std::in_place);
  // 100-continue is the only expectation there is; any other is refused
  // and the body left unread.
  if (!request.expect.empty() && !request.expectsContinue) {
    *reply = errorReply(417);
    reply->closeConnection = true;
    return reply;
  }
  try {
    *reply = handler(request);
  } catch (const std::exception& fault) {
    logFault(request, peer, fault.what());
    reply.reset();
    return reply;
  } catch (...) {
    logFault(request, peer, "unknown failure");
    reply.reset();
    return reply;
  }
  // The interim reply is only sent once a handler reads the body, and none
  // does: answer at once and close rather than read it.
  if (request.expectsContinue && request.isAtLeast11() && request.hasBody()) reply->closeConnection = true;
  return reply;
}

}  // namespace lumvera
