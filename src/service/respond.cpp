#include "service/respond.h"

#include <exception>

#include "service/diagnostics.h"

namespace lumvera {

namespace {

void logFault(const Request& request, const std::string& peer, const std::exception& fault) {
  std::string trace = "connection task for " + peer + "\n  serving " + std::string(request.method) + " " +
                      std::string(request.target);
  if (trace.size() > 65536) trace.resize(65536);
  logDiagnostic("http: panic serving " + peer + ": " + fault.what() + "\n" + trace);
}

}  // namespace

std::optional<Reply> respond(const Request& request, const Routes& routes,
                             const std::function<std::string()>& peerName) {
  // 100-continue is the only expectation there is; any other is refused
  // and the body left unread.
  if (!request.expect.empty() && !request.expectsContinue) {
    Reply reply;
    reply.status = 417;
    reply.closeConnection = true;
    return reply;
  }
  std::optional<Reply> reply;
  try {
    reply = dispatch(request, routes);
  } catch (const std::exception& fault) {
    logFault(request, peerName(), fault);
    return std::nullopt;
  }
  // The interim reply is only sent once a handler reads the body, and none
  // does: answer at once and close rather than read it.
  if (request.expectsContinue && request.isAtLeast11() && request.hasBody()) reply->closeConnection = true;
  return reply;
}

}  // namespace lumvera
