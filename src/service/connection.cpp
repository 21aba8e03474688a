#include "service/connection.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <array>
#include <exception>

#include "platform/platform.h"
#include "service/chunked_body.h"
#include "service/diagnostics.h"
#include "service/reply_writer.h"
#include "service/request_parser.h"

namespace lumvera {

namespace {

constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);
using asio::ip::tcp;

// What is left of a request body after its handler is dropped up to this
// much; beyond it the connection closes instead.
constexpr std::int64_t maxDroppedBodyBytes = 256 * 1024;
// The most one sendfile call may move before the other connections on the
// thread get a turn.
constexpr std::int64_t sendFileRoundBytes = 1 << 20;
// File bodies up to this size (a small file, or all parts of a range reply)
// are read in and leave in the same write as their headers.
constexpr std::int64_t inlineFileBytes = 32 * 1024;
constexpr std::size_t readChunkBytes = 4096;
constexpr std::size_t scratchBytes = 64 * 1024;
constexpr std::size_t firstReadBytes = 1024;

bool clientWantsClose(const Request& request) {
  if (request.headerHasToken("Connection", "close")) return true;
  return !request.isAtLeast11() && !request.headerHasToken("Connection", "keep-alive");
}

std::string peerText(const tcp::socket& socket) {
  std::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  if (error) return "unknown";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Sends bytes, which may live in thread-local space: they are written at
// once while the socket takes them, and only a remainder is copied before
// the coroutine waits.
asio::awaitable<bool> sendAll(tcp::socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    std::error_code error;
    const std::size_t written = socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error) co_return false;
    bytes.remove_prefix(written);
  }
  if (bytes.empty()) co_return true;
  std::string rest(bytes);
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(rest), use);
  co_return !error;
}

// Appends up to chunk more bytes read from the socket to buffer.
asio::awaitable<std::error_code> readMore(tcp::socket& socket, std::string& buffer) {
  const std::size_t old = buffer.size();
  const std::size_t chunk = std::max(readChunkBytes, std::min<std::size_t>(old, 64 * 1024));
  buffer.resize(old + chunk);
  auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer.data() + old, chunk), use);
  buffer.resize(old + count);
  if (!error && count == 0) error = asio::error::eof;
  co_return error;
}

// Drops the body of a request whose handler did not read it. Returns
// whether all of it was read, so the connection can be kept.
asio::awaitable<bool> dropRequestBody(tcp::socket& socket, std::string& buffer, std::int64_t contentLength) {
  if (contentLength > 0) {
    std::int64_t remaining = contentLength;
    std::int64_t budget = maxDroppedBodyBytes;
    for (;;) {
      const auto take = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(buffer.size())));
      buffer.erase(0, take);
      remaining -= static_cast<std::int64_t>(take);
      budget -= static_cast<std::int64_t>(take);
      if (remaining == 0) co_return true;
      if (budget <= 0) co_return false;
      if (co_await readMore(socket, buffer)) co_return false;
    }
  }
  ChunkedBodySkipper skipper;
  for (;;) {
    std::size_t used = 0;
    const auto status = skipper.consume(buffer, used);
    buffer.erase(0, used);
    if (status == ChunkedBodySkipper::Status::done) co_return true;
    if (status == ChunkedBodySkipper::Status::error) co_return false;
    if (skipper.dataBytes() > static_cast<std::uint64_t>(maxDroppedBodyBytes)) co_return false;
    if (co_await readMore(socket, buffer)) co_return false;
  }
}

// Sends length bytes of the file from offset; false when the connection
// must end (peer gone, or the file shrank under us).
asio::awaitable<bool> sendFileRange(tcp::socket& socket, const platform::File& file, std::int64_t offset,
                                    std::int64_t length) {
  while (length > 0) {
    // Asked afresh each round: a close while this waited has freed the
    // descriptor, and its number may already stand for another socket.
    if (!socket.is_open()) co_return false;
    const auto handle = static_cast<std::intptr_t>(socket.native_handle());
    // A reader that keeps up never makes sendfile wait: one call could move
    // the whole file, and the loop could go on until it is out, keeping the
    // thread from its other connections, its accepts and a close. So each
    // round is bounded and gives the others a turn.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, sendFileRoundBytes));
    const auto result = platform::sendFileBytes(handle, file, offset, want);
    if (!result.error) {
      if (result.sent == 0) co_return false;
      offset += static_cast<std::int64_t>(result.sent);
      length -= static_cast<std::int64_t>(result.sent);
      if (length > 0) co_await asio::post(socket.get_executor(), asio::use_awaitable);
      continue;
    }
    if (result.error == std::errc::operation_would_block || result.error == std::errc::resource_unavailable_try_again) {
      auto [error] = co_await socket.async_wait(tcp::socket::wait_write, use);
      if (error) co_return false;
      continue;
    }
    if (result.error != std::errc::operation_not_supported) co_return false;
    // No zero-copy path on this platform: read and write in slices.
    std::vector<char> slice(static_cast<std::size_t>(std::min<std::int64_t>(length, 64 * 1024)));
    while (length > 0) {
      const auto count = file.readAt(offset, std::span<char>(slice.data(), static_cast<std::size_t>(
                                                                             std::min<std::int64_t>(length, static_cast<std::int64_t>(slice.size())))));
      if (count <= 0) co_return false;
      auto [error, written] = co_await asio::async_write(socket, asio::buffer(slice.data(), static_cast<std::size_t>(count)), use);
      if (error) co_return false;
      offset += count;
      length -= count;
    }
  }
  co_return true;
}

// Reads length bytes of the file at offset onto the end of out.
bool appendFileBytes(const platform::File& file, std::int64_t offset, std::int64_t length, std::string& out) {
  const std::size_t old = out.size();
  out.resize(old + static_cast<std::size_t>(length));
  std::int64_t done = 0;
  while (done < length) {
    const auto count = file.readAt(offset + done,
                                   std::span<char>(out.data() + old + done, static_cast<std::size_t>(length - done)));
    if (count <= 0) return false;
    done += count;
  }
  return true;
}

// Sends a file body: a small one in the same write as the head, a large one
// by sendfile. The head may live in thread-local space, so it is sent before
// any wait.
asio::awaitable<bool> sendFileBody(tcp::socket& socket, Reply& reply, std::string& head) {
  std::int64_t fileBytes = 0;
  for (const auto& piece : reply.filePieces) fileBytes += piece.fileLength;
  if (fileBytes <= inlineFileBytes) {
    for (const auto& piece : reply.filePieces) {
      head.append(piece.text);
      if (piece.fileLength > 0 && !appendFileBytes(reply.file, piece.fileOffset, piece.fileLength, head))
        co_return false;
    }
    co_return co_await sendAll(socket, head);
  }
  bool headSent = false;
  for (const auto& piece : reply.filePieces) {
    if (!headSent) {
      head.append(piece.text);
      if (!co_await sendAll(socket, head)) co_return false;
      headSent = true;
    } else if (!piece.text.empty()) {
      if (!co_await sendAll(socket, piece.text)) co_return false;
    }
    if (piece.fileLength > 0 && !co_await sendFileRange(socket, reply.file, piece.fileOffset, piece.fileLength))
      co_return false;
  }
  co_return true;
}

// After a reply that leaves body bytes unread: stop sending, give the peer
// time to take the reply before the close can reset it.
asio::awaitable<void> closeAfterDelay(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(std::chrono::milliseconds(500));
  co_await timer.async_wait(use);
}

}  // namespace

asio::awaitable<void> serveConnection(Server& server, Server::Worker& worker, tcp::socket socket) {
  Server::Connection connection(std::move(socket));
  Server::addConnection(worker, connection);
  struct Unregister {
    Server::Worker& worker;
    Server::Connection& connection;
    ~Unregister() { Server::removeConnection(worker, connection); }
  } unregister{worker, connection};
  tcp::socket& sock = connection.socket;

  platform::prepareAcceptedSocket(static_cast<std::intptr_t>(sock.native_handle()));
  // Reads and writes are tried at once and only wait when the socket says
  // so (this also serves asio's own operations: one ioctl, not two).
  std::error_code ignored;
  sock.non_blocking(true, ignored);

  // Bytes of the next request that arrived with an earlier one, or a head
  // that came in pieces. Usually empty: a whole head arrives in `first` or
  // the thread's scratch space and is parsed there, so an idle connection
  // holds no buffer beyond its own frame.
  std::string buffer;
  // An idle connection waits through a read, not a bare readiness wait:
  // asio then needs no epoll_ctl to re-arm the socket before each request,
  // and the bytes come with the wake-up. Sized for a browser's usual head;
  // a longer one reads its rest through the scratch space.
  std::array<char, firstReadBytes> first;
  for (;;) {
    // The request and the scratch space belong to this thread until the
    // next suspension; nothing below reads them after one.
    thread_local Request request;
    thread_local std::string scratch;
    std::string_view head;  // what the request was parsed from
    ParseResult parsed;
    std::size_t scanned = 0;
    for (;;) {
      std::string_view arrived;
      if (buffer.empty()) {
        std::string().swap(buffer);
        auto [error, count] = co_await sock.async_read_some(asio::buffer(first), use);
        if (error || count == 0) co_return;
        arrived = std::string_view(first.data(), count);
      } else {
        parsed = parseRequestHead(buffer, request, &scanned);
        if (parsed.status != ParseStatus::incomplete) {
          head = buffer;
          break;
        }
        if (scratch.size() < scratchBytes) scratch.resize(scratchBytes);
        std::error_code error;
        const std::size_t count = sock.read_some(asio::buffer(scratch.data(), scratch.size()), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
          auto [waitError] = co_await sock.async_wait(tcp::socket::wait_read, use);
          if (waitError) co_return;
          continue;
        }
        if (error || count == 0) co_return;
        arrived = std::string_view(scratch.data(), count);
      }
      if (buffer.empty()) {
        parsed = parseRequestHead(arrived, request, &scanned);
        if (parsed.status != ParseStatus::incomplete) {
          head = arrived;
          break;
        }
      }
      buffer.append(arrived);
    }
    if (server.isClosing()) co_return;

    if (parsed.status != ParseStatus::complete) {
      const auto bytes = malformedRequestReply(parsed.status);
      if (!co_await sendAll(sock, bytes)) co_return;
      if (parsed.status == ParseStatus::headTooLarge) co_await closeAfterDelay(sock);
      co_return;
    }

    ReplyContext context;
    context.isHead = request.isHead();
    context.isHttp11 = request.isAtLeast11();
    context.clientWantsClose = clientWantsClose(request);
    const std::int64_t contentLength = request.contentLength;
    bool dropBody = contentLength != 0;
    Reply reply;
    reply.headers.reserve(8);

    if (!request.expect.empty() && !request.expectsContinue) {
      reply.status = 417;
      reply.closeConnection = true;
      dropBody = false;
    } else {
      if (request.expectsContinue && request.isAtLeast11() && request.hasBody()) {
        // The interim reply is only sent once a handler reads the body, and
        // none does: answer at once and close rather than read it.
        context.mustClose = true;
        dropBody = false;
      }
      try {
        dispatch(request, server.routes(), reply);
      } catch (const std::exception& fault) {
        std::string trace = "connection task for " + peerText(sock) + "\n  serving " +
                            std::string(request.method) + " " + std::string(request.target);
        if (trace.size() > 65536) trace.resize(65536);
        logDiagnostic("http: panic serving " + peerText(sock) + ": " + fault.what() + "\n" + trace);
        co_return;
      }
    }

    // The request's views end here; what followed its head stays in buffer.
    if (head.data() == buffer.data()) buffer.erase(0, parsed.headLength);
    else buffer.assign(head.substr(parsed.headLength));
    bool lingerOnClose = false;
    if (dropBody && !reply.closeConnection && !context.mustClose && !context.clientWantsClose) {
      if (!co_await dropRequestBody(sock, buffer, contentLength)) {
        context.mustClose = true;
        lingerOnClose = true;
      }
    } else if (contentLength != 0) {
      lingerOnClose = true;
      context.mustClose = true;
    }
    if (server.isClosing()) context.mustClose = true;

    thread_local std::string out;
    out.clear();
    const Framing framing = writeReplyHead(reply, context, out);
    if (!reply.filePieces.empty() && framing.sendBody) {
      if (!co_await sendFileBody(sock, reply, out)) co_return;
    } else {
      writeReplyBody(reply, framing, out);
      if (!co_await sendAll(sock, out)) co_return;
    }
    if (!framing.keepAlive) {
      if (lingerOnClose) co_await closeAfterDelay(sock);
      co_return;
    }
  }
}

}  // namespace lumvera
