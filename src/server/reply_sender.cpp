#include "server/reply_sender.h"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/awaiting.h"

namespace lumvera {

namespace {

// The most one sendfile call may move before the other connections on the
// thread get a turn.
constexpr std::int64_t sendFileRoundBytes = 1 << 20;

// Where the file goes from the disk to the socket without a copy, files
// from this size on are sent so, after their head: reading a few KiB in and
// sending them with the head costs more than the sendfile call it saves.
constexpr std::int64_t readInWithZeroCopyBytes = 4 * 1024;

// Without a zero-copy path a file range is read and written in slices of
// this size.
constexpr std::int64_t sliceBytes = 64 * 1024;

// The most a serving thread's reply buffer keeps between replies: a head and
// a file body read in, with room to spare.
constexpr std::size_t keptReplyBufferBytes = 64 * 1024;

// Sends the file range by reading and writing it in slices, for a platform
// without a zero-copy path.
Task<Sent> copyFileRange(Socket& socket, const BodyFile& file, std::int64_t offset,
                                    std::int64_t length) {
  Sent sent;
  std::vector<char> slice(static_cast<std::size_t>(std::min(length, sliceBytes)));
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min(length, static_cast<std::int64_t>(slice.size())));
    const auto count = file.readAt(offset, std::span<char>(slice.data(), want));
    if (count <= 0) co_return Sent{sent.bytes, false};
    auto [error, written] =
        co_await asio::async_write(socket, asio::buffer(slice.data(), static_cast<std::size_t>(count)), useTask);
    sent.bytes += static_cast<std::int64_t>(written);
    if (error) co_return Sent{sent.bytes, false};
    offset += count;
    length -= count;
  }
  co_return sent;
}

// Sends length bytes of the file from offset.
Task<Sent> sendFileRange(Socket& socket, const BodyFile& file, std::int64_t offset,
                                    std::int64_t length) {
  Sent sent;
  while (length > 0) {
    // Asked afresh each round: a close while this waited has freed the
    // descriptor, and its number may already stand for another socket.
    if (!socket.is_open()) co_return Sent{sent.bytes, false};
    const auto handle = static_cast<std::intptr_t>(socket.native_handle());
    // A reader that keeps up never makes sendfile wait: one call could move
    // the whole file, and the loop could go on until it is out, keeping the
    // thread from its other connections, its accepts and a close. So each
    // round is bounded and gives the others a turn.
    const auto want = static_cast<std::size_t>(std::min(length, sendFileRoundBytes));
    const auto result = platform::sendFileBytes(handle, file.handle(), offset, want);
    if (!result.error) {
      if (result.sent == 0) co_return Sent{sent.bytes, false};
      sent.bytes += static_cast<std::int64_t>(result.sent);
      offset += static_cast<std::int64_t>(result.sent);
      length -= static_cast<std::int64_t>(result.sent);
      if (length == 0) break;
      // Less than asked: the socket is full, and another call now would
      // only say so. The wait for room is the others' turn.
      if (result.sent < want) {
        auto [error] = co_await socket.async_wait(Socket::wait_write, useTask);
        if (error) co_return Sent{sent.bytes, false};
      } else {
        co_await asio::post(socket.get_executor(), asio::use_awaitable_t<ThreadExecutor>{});
      }
      continue;
    }
    if (isWouldBlock(result.error)) {
      auto [error] = co_await socket.async_wait(Socket::wait_write, useTask);
      if (error) co_return Sent{sent.bytes, false};
      continue;
    }
    if (result.error != std::errc::operation_not_supported) co_return Sent{sent.bytes, false};
    const Sent copied = co_await copyFileRange(socket, file, offset, length);
    co_return Sent{sent.bytes + copied.bytes, copied.whole};
  }
  co_return sent;
}

// Sends text that a file range follows at once: what the socket takes now
// waits for the file's first bytes to fill its packet. A rest that has to
// wait for room goes as sendBytes sends it.
Task<Sent> sendBytesBeforeFile(Socket& socket, std::string_view bytes) {
  std::int64_t sent = 0;
  while (!bytes.empty()) {
    const auto result = platform::sendBytesBeforeMore(static_cast<std::intptr_t>(socket.native_handle()), bytes);
    if (isWouldBlock(result.error)) break;
    if (result.error) co_return Sent{sent, false};
    sent += static_cast<std::int64_t>(result.sent);
    bytes.remove_prefix(result.sent);
  }
  if (bytes.empty()) co_return Sent{sent, true};
  const Sent rest = co_await sendBytes(socket, bytes);
  co_return Sent{sent + rest.bytes, rest.whole};
}

// Sends the rest of a file body too long to read in, after the head and
// the first part's head. The head lives in the thread's space, so it is
// sent before any wait.
Task<Sent> sendFileBody(Socket& socket, const Reply& reply, std::string_view head) {
  const bool fileFollows = !reply.filePieces.empty() && reply.filePieces.front().fileLength > 0;
  Sent sent = fileFollows ? co_await sendBytesBeforeFile(socket, head) : co_await sendBytes(socket, head);
  std::string partText;
  for (std::size_t i = 0; i < reply.filePieces.size() && sent.whole; ++i) {
    const BodyPiece& piece = reply.filePieces[i];
    if (i > 0 && reply.multipart) {
      partText.clear();
      appendPartHead(partText, *reply.multipart, rangeOf(piece), false);
      const Sent text = piece.fileLength > 0 ? co_await sendBytesBeforeFile(socket, partText)
                                             : co_await sendBytes(socket, partText);
      sent = {sent.bytes + text.bytes, text.whole};
      if (!sent.whole) break;
    }
    if (piece.fileLength > 0) {
      const Sent range = co_await sendFileRange(socket, reply.file, piece.fileOffset, piece.fileLength);
      sent = {sent.bytes + range.bytes, range.whole};
      // A part's last round gives no turn of its own; without one here, the
      // next part's first round would follow it at once.
      if (sent.whole && i + 1 < reply.filePieces.size())
        co_await asio::post(socket.get_executor(), asio::use_awaitable_t<ThreadExecutor>{});
    }
  }
  if (sent.whole && reply.multipart) {
    partText.clear();
    appendClosingDelimiter(partText, *reply.multipart);
    const Sent text = co_await sendBytes(socket, partText);
    sent = {sent.bytes + text.bytes, text.whole};
  }
  co_return sent;
}

// Writes what the socket takes now, without a wait; bytes keeps what is
// left. Not whole when the connection broke.
Sent writeNow(Socket& socket, std::string_view& bytes) {
  Sent sent;
  while (!bytes.empty()) {
    std::error_code error;
    const std::size_t written = socket.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (isWouldBlock(error)) break;
    if (error) return Sent{sent.bytes, false};
    sent.bytes += static_cast<std::int64_t>(written);
    bytes.remove_prefix(written);
  }
  return sent;
}

// What the socket did not take at once: the bytes may live in the thread's
// space, so they are copied before the coroutine waits.
Task<Sent> sendLeft(Socket& socket, std::string_view bytes) {
  std::string rest(bytes);
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(rest), useTask);
  co_return Sent{static_cast<std::int64_t>(written), !error};
}

}  // namespace

Task<Sent> sendBytes(Socket& socket, std::string_view bytes) {
  const Sent now = writeNow(socket, bytes);
  if (!now.whole || bytes.empty()) co_return now;
  const Sent rest = co_await sendLeft(socket, bytes);
  co_return Sent{now.bytes + rest.bytes, rest.whole};
}

Task<Sent> sendReply(Socket& socket, const Reply& reply, const Framing& framing) {
  // One buffer per thread keeps its capacity from reply to reply, up to
  // what ordinary replies need: a larger one leaves with the reply it was
  // written for, so the thread's buffer never stays at a peak.
  thread_local std::string threadOut;
  threadOut.clear();
  const std::int64_t readInBytes = platform::sendsFilesZeroCopy() ? readInWithZeroCopyBytes : inlineFileBytes;
  const WrittenReply written = writeReply(reply, framing, threadOut, readInBytes);
  std::string ownOut;
  if (threadOut.capacity() > keptReplyBufferBytes) ownOut.swap(threadOut);
  std::string_view out = ownOut.empty() ? std::string_view(threadOut) : std::string_view(ownOut);
  switch (written) {
    case WrittenReply::whole: {
      // Written here, not in a coroutine of its own: a reply the socket
      // takes at once costs no frame beyond this one.
      const Sent now = writeNow(socket, out);
      if (!now.whole || out.empty()) co_return now;
      const Sent rest = co_await sendLeft(socket, out);
      co_return Sent{now.bytes + rest.bytes, rest.whole};
    }
    case WrittenReply::fileRangesLeft: co_return co_await sendFileBody(socket, reply, out);
    case WrittenReply::fileUnreadable: break;
  }
  co_return Sent{0, false};
}

}  // namespace lumvera
