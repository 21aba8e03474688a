#include "service/connection.h"

#include <string>

#include "platform/platform.h"
#include "service/error_reply.h"
#include "service/reply_sender.h"
#include "service/reply_writer.h"
#include "service/request_reader.h"
#include "service/respond.h"

namespace lumvera {

namespace {

using asio::ip::tcp;

std::string peerName(const tcp::socket& socket) {
  std::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "unknown";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, const Routes& routes,
                                      const std::atomic<bool>& serverClosing, ConnectionList& connections) {
  const ConnectionList::Entry listed(connections, socket);
  platform::prepareAcceptedSocket(static_cast<std::intptr_t>(socket.native_handle()));
  // Reads and writes are tried at once and only wait when the socket says
  // so (this also serves asio's own operations: one ioctl, not two).
  std::error_code ignored;
  socket.non_blocking(true, ignored);

  RequestReader reader(socket);
  for (;;) {
    const std::optional<ParseStatus> status = co_await reader.next();
    if (!status || serverClosing) co_return;
    if (*status != ParseStatus::complete) {
      // The rest of an oversized head is still coming: let the reply arrive
      // before the close.
      if (co_await sendBytes(socket, cannedReply(*status)) && *status == ParseStatus::headTooLarge)
        co_await lingerBeforeClose(socket);
      co_return;
    }

    // Everything taken from the request is taken before the next wait.
    const Request& request = reader.request();
    std::optional<Reply> reply = respond(request, routes, [&socket] { return peerName(socket); });
    if (!reply) co_return;
    const ReplyContext context = replyContextFor(request);
    const std::int64_t bodyLength = request.contentLength;
    reader.finishRequest();

    Framing framing = frameReply(*reply, context);
    // A body nothing read is read away only when the connection is to go on.
    bool bodyRead = bodyLength == 0;
    if (!bodyRead && keepsConnection(context, *reply, framing, true, serverClosing))
      bodyRead = co_await reader.dropBody(bodyLength);
    framing.keepAlive = keepsConnection(context, *reply, framing, bodyRead, serverClosing);

    if (!co_await sendReply(socket, *reply, context, framing)) co_return;
    if (!framing.keepAlive) {
      if (!bodyRead) co_await lingerBeforeClose(socket);
      co_return;
    }
  }
}

}  // namespace lumvera
