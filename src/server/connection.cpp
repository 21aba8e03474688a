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

// What a connection does once its reply went.
enum class After { nextRequest, drainThenClose, close };

// The peer may have sent more than this request (a body left unread,
// pipelined requests): a close now could reset the reply. A client that
// asked for the close and sent nothing past its request sends nothing
// more, and its socket closes at once, saving a wait for its close.
After afterReply(const Framing& framing, const RequestFacts& facts, bool bodyLeft, const RequestReader& reader) {
  if (framing.keepAlive) return After::nextRequest;
  const bool inputMayFollow = !facts.clientSendsNoMore || bodyLeft || reader.hasBufferedInput();
  return inputMayFollow ? After::drainThenClose : After::close;
}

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
    bodyRead = co_await reader.dropBody(socket, bodyLength, bodyIsChunked);
  const Framing framing = frameReply(*reply, facts, bodyRead, context.serverClosing);

  if (!(co_await sendReply(socket, *reply, framing)).whole) co_return false;
  const After after = afterReply(framing, facts, bodyLeft, reader);
  if (after == After::drainThenClose && !context.serverClosing) co_await drainBeforeClose(socket);
  co_return after == After::nextRequest;
}

// The end of a reply that could not go at once, then the connection's
// close or its next request: true when it goes on. The reply moves into
// this frame, which exists only while the socket makes the reply wait.
Task<bool> finishRequest(Socket& socket, Reply reply, StartedReply started, After after,
                         ConnectionContext& context) {
  const Sent sent = co_await finishReply(socket, reply, started);
  if (!sent.whole) co_return false;
  if (after == After::nextRequest) co_return true;
  if (after == After::drainThenClose && !context.serverClosing) co_await drainBeforeClose(socket);
  co_return false;
}

// What ends a connection after its last reply went whole, when the peer
// may still send.
Task<bool> drainThenClose(Socket& socket, ConnectionContext& context) {
  if (!context.serverClosing) co_await drainBeforeClose(socket);
  co_return false;
}

enum class Arrived { tooLittle, end, served };

// Serves a request at once where it can: one without a body whose reply
// the socket takes whole, as most are. Otherwise left is what is still to
// do, for the connection to await at once: true when it goes on. Not a
// coroutine, so that none of its locals has room in the connection's frame.
Arrived serveAtOnce(AcceptedConnection& connection, RequestReader& reader, ParseStatus status,
                    ConnectionContext& context, Task<bool>& left) {
  Socket& socket = connection.socket;
  if (status != ParseStatus::complete || reader.request().hasBody()) {
    left = serveRequest(socket, reader, status, context, connection.peer);
    return Arrived::served;
  }
  // Everything taken from the request is taken before finishRequest.
  const Request& request = reader.request();
  std::optional<Reply> reply = respond(request, context.handler, connection.peer);
  if (!reply) return Arrived::end;
  const RequestFacts facts = requestFacts(request);
  reader.finishRequest();
  const Framing framing = frameReply(*reply, facts, true, context.serverClosing);
  StartedReply started = startReply(socket, *reply, framing);
  if (!started.sent.whole) return Arrived::end;
  const After after = afterReply(framing, facts, false, reader);
  if (!started.done()) {
    left = finishRequest(socket, std::move(*reply), std::move(started), after, context);
    return Arrived::served;
  }
  if (after == After::close) return Arrived::end;
  if (after == After::drainThenClose) left = drainThenClose(socket, context);
  return Arrived::served;
}

// Reads what arrived and serves the request it completes. tooLittle: the
// head is still in pieces; served: left is what remains to await, if
// anything. Outside the coroutine, like serveAtOnce, for its locals' room.
Arrived serveArrived(AcceptedConnection& connection, RequestReader& reader, ConnectionContext& context,
                     Task<bool>& left) {
  const std::optional<ParseStatus> status = reader.readHead(connection.socket);
  if (!status) return Arrived::end;
  if (*status == ParseStatus::incomplete) return Arrived::tooLittle;
  if (context.serverClosing) return Arrived::end;
  return serveAtOnce(connection, reader, *status, context, left);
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

  RequestReader reader;
  for (;;) {
    if (reader.needsBytes()) {
      // An idle connection waits for readiness, not in a read: a read would
      // hold a buffer of its own for as long as the connection stays idle.
      // The wait costs asio an epoll_ctl to re-arm the socket, one call
      // per request, for a kilobyte less per kept connection.
      const std::error_code waitError = std::get<0>(co_await connection.socket.async_wait(Socket::wait_read, useTask));
      if (waitError) co_return;
    }
    Task<bool> left;
    const Arrived arrived = serveArrived(connection, reader, context, left);
    if (arrived == Arrived::tooLittle) continue;
    if (arrived == Arrived::end) co_return;
    if (!left.valid()) continue;
    // The result is taken before it is tested: GCC 12 resumes a finished
    // frame when an awaited coroutine's result is negated in the condition.
    const bool goesOn = co_await std::move(left);
    if (!goesOn) co_return;
  }
}

}  // namespace lumvera
