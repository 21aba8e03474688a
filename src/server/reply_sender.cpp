#include "server/reply_sender.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lumvera {

namespace {

constexpr auto use = asio::experimental::as_tuple(asio::use_awaitable);
using asio::ip::tcp;

// The most one sendfile call may move before the other connections on the
// thread get a turn.
constexpr std::int64_t sendFileRoundBytes = 1 << 20;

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

// Sends the rest of a file body too long to read in, after the head and
// the first piece's text. The head lives in the thread's space, so it is
// sent before any wait.
asio::awaitable<bool> sendFileBody(tcp::socket& socket, const Reply& reply, std::string_view head) {
  if (!co_await sendBytes(socket, head)) co_return false;
  bool first = true;
  for (const auto& piece : reply.filePieces) {
    if (!first && !piece.text.empty() && !co_await sendBytes(socket, piece.text)) co_return false;
    first = false;
    if (piece.fileLength > 0 && !co_await sendFileRange(socket, reply.file, piece.fileOffset, piece.fileLength))
      co_return false;
  }
  co_return true;
}

}  // namespace

WrittenReply writeReply(const Reply& reply, const ReplyContext& context, const Framing& framing, std::string& out,
                        std::int64_t readInBytes) {
  writeReplyHead(reply, context, framing, out);
  if (reply.filePieces.empty() || !framing.sendBody) {
    writeReplyBody(reply, framing, out);
    return WrittenReply::whole;
  }
  std::int64_t fileBytes = 0;
  for (const auto& piece : reply.filePieces) fileBytes += piece.fileLength;
  if (fileBytes > readInBytes) {
    out.append(reply.filePieces.front().text);
    return WrittenReply::fileRangesLeft;
  }
  for (const auto& piece : reply.filePieces) {
    out.append(piece.text);
    if (piece.fileLength > 0 && !appendFileBytes(reply.file, piece.fileOffset, piece.fileLength, out))
      return WrittenReply::fileUnreadable;
  }
  return WrittenReply::whole;
}

// The bytes may live in the thread's space: they are written at once while
// the socket takes them, and only a remainder is copied before the
// coroutine waits.
asio::awaitable<bool> sendBytes(tcp::socket& socket, std::string_view bytes) {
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

asio::awaitable<bool> sendReply(tcp::socket& socket, const Reply& reply, const ReplyContext& context,
                                const Framing& framing) {
  // One buffer per thread keeps its capacity from reply to reply.
  thread_local std::string out;
  out.clear();
  switch (writeReply(reply, context, framing, out)) {
    case WrittenReply::whole: co_return co_await sendBytes(socket, out);
    case WrittenReply::fileRangesLeft: co_return co_await sendFileBody(socket, reply, out);
    case WrittenReply::fileUnreadable: break;
  }
  co_return false;
}

asio::awaitable<void> lingerBeforeClose(tcp::socket& socket) {
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(std::chrono::milliseconds(500));
  co_await timer.async_wait(use);
}

}  // namespace lumvera
