#include "server/connection.h"

#include "platform/platform.h"
#include "http/error_reply.h"
#include "server/reply_sender.h"
#include "server/request_reader.h"
#include "server/respond.h"

namespace lumvera {

using asio::ip::tcp;

asio::awaitable<void> serveConnection(AcceptedConnection connection, ConnectionContext& context) {
  tcp::socket& socket = connection.socket;
  const tcp::endpoint& peer = connection.peer;
  const ConnectionList::Entry listed(context.connections, socket);
  platform::prepareAcceptedSocket(static_cast<std::intptr_t>(socket.native_handle()));
  // Reads and writes are tried at once and only wait when the socket says
  // so; asio's own operations then need no switch of their own.
  {
    std::error_code ignored;
    socket.non_blocking(true, ignored);
  }

  RequestReader reader(socket);
  for (;;) {
    const std::optional<ParseStatus> status = co_await reader.next();
    if (!status || context.serverClosing) co_return;
    if (*status != ParseStatus::complete) {
      // The rest of an oversized head is still coming: let the reply arrive
      // before the close.
      if (co_await sendBytes(socket, cannedReplyBytes(*status)) && *status == ParseStatus::headTooLarge)
        co_await lingerBeforeClose(socket);
      co_return;
    }

    // Everything taken from the request is taken before the next wait.
    const Request& request = reader.request();
    std::optional<Response> response = respond(request, context.routes, peer);
    if (!response) co_return;
    const bool bodyLeft = request.hasBody();
    const std::int64_t bodyLength = request.contentLength;
    const bool bodyIsChunked = request.isChunked;
    reader.finishRequest();

    // A body nothing read is read away only when the connection is to go on.
    Framing& framing = response->framing;
    bool bodyRead = !bodyLeft;
    if (!bodyRead && framing.keepAlive && !context.serverClosing)
      bodyRead = co_await reader.dropBody(bodyLength, bodyIsChunked);
    framing.keepAlive = keepsConnection(response->context, response->reply, framing, bodyRead, context.serverClosing);

    if (!co_await sendReply(socket, response->reply, response->context, framing)) co_return;
    if (!framing.keepAlive) {
      if (!bodyRead) co_await lingerBeforeClose(socket);
      co_return;
    }
  }
}

}  // namespace lumvera
