#include "server/connection.h"

#include "http/error_reply.h"
#include "http/reply_writer.h"
#include "platform/platform.h"
#include "server/reply_sender.h"
#include "server/request_reader.h"
#include "server/respond.h"
#include "server/staged_close.h"

namespace lumvera {

namespace {

// One request, from its read head to the end of its reply: true when the
// connection goes on. A coroutine of its own, so that what a request needs
// (its reply, its framing) has room only while it is served, not in the
// frame every idle connection keeps.
Task<bool> serveRequest(Socket& socket, RequestReader& reader, ParseStatus status, ConnectionContext& context,
                        const asio::ip::tcp::endpoint& peer) {
  if (status != ParseStatus::complete) {
    // The rest of a head that cannot be read may still be coming: let the
    // reply arrive before the close.
    if ((co_await sendBytes(socket, cannedReplyBytes(status))).whole && !context.serverClosing)
      co_await drainBeforeClose(socket);
    co_return false;
  }

  // Everything taken from the request is taken before finishRequest.
  const Request& request = reader.request();
  const std::optional<Reply> reply = respond(request, context.handler, peer);
  if (!reply) co_return false;
  const RequestFacts facts = requestFacts(request);
  const bool bodyLeft = request.hasBody();
  const std::int64_t bodyLength = request.contentLength;
  const bool bodyIsChunked = request.isChunked;
  reader.finishRequest();

  // A body nothing read is read away only for a connection that would go
  // on once it has been.
  bool bodyRead = !bodyLeft;
  if (!bodyRead && !context.serverClosing && frameReply(*reply, facts, true, false).keepAlive)
    bodyRead = co_await reader.dropBody(bodyLength, bodyIsChunked);
  const Framing framing = frameReply(*reply, facts, bodyRead, context.serverClosing);

  if (!(co_await sendReply(socket, *reply, framing)).whole) co_return false;
  // The peer may have sent more than this request (a body left unread,
  // pipelined requests): a close now could reset the reply. A client that
  // asked for the close and sent nothing past its request sends nothing
  // more, and its socket closes at once, saving a wait for its close.
  if (!framing.keepAlive) {
    const bool inputMayFollow = !facts.clientSendsNoMore || bodyLeft || reader.hasBufferedInput();
    if (inputMayFollow && !context.serverClosing) co_await drainBeforeClose(socket);
    co_return false;
  }
  co_return true;
}

// Not in the coroutine: every local of it has room in its frame for as
// long as the connection lives.
void prepare(Socket& socket) {
  platform::prepareAcceptedSocket(static_cast<std::intptr_t>(socket.native_handle()));
  // Reads and writes are tried at once and only wait when the socket says
  // so; asio's own operations then need no switch of their own.
  std::error_code ignored;
  socket.non_blocking(true, ignored);
}

}  // namespace

Task<void> serveConnection(AcceptedConnection connection, ConnectionContext& context) {
  const ConnectionList::Entry listed(context.connections, connection.socket);
  prepare(connection.socket);

  RequestReader reader(connection.socket);
  // A new connection's first request has usually arrived by the time it is
  // taken: it is read before any wait, saving the wait's epoll_ctl and a
  // turn of the reactor. When it has not, the read says so and the loop waits.
  bool mayWait = false;
  for (;;) {
    if (reader.needsBytes() && mayWait) {
      // An idle connection waits for readiness, not in a read: a read would
      // hold a buffer of its own for as long as the connection stays idle.
      // The wait costs asio an epoll_ctl to re-arm the socket, one call
      // per request, for a kilobyte less per kept connection.
      if (std::get<0>(co_await connection.socket.async_wait(Socket::wait_read, useTask))) co_return;
    }
    mayWait = true;
    const std::optional<ParseStatus> status = reader.readHead();
    if (!status) co_return;
    if (*status == ParseStatus::incomplete) continue;
    if (context.serverClosing) co_return;
    if (!co_await serveRequest(connection.socket, reader, *status, context, connection.peer)) co_return;
  }
}

}  // namespace lumvera
