// Writes replies out for the wire and sends them on a connection's socket:
// the framed head and an in-memory body, or a file body in the same write or
// from the disk by sendfile.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/reply.h"
#include "http/reply_writer.h"

namespace lumvera {

// File bodies up to this size (a small file, or all parts of a range reply)
// are read in and leave in the same write as their headers.
inline constexpr std::int64_t inlineFileBytes = 32 * 1024;

// How much of a reply writeReply put into its output.
enum class WrittenReply {
  whole,
  // The file body was too long to read in: the output ends with the text of
  // its first piece, and each piece's file range, then the next piece's
  // text, is still to follow from the file.
  fileRangesLeft,
  fileUnreadable,
};

// Appends the reply's bytes to out in the order they go on the wire: the
// head, then the body as framing says, a file body read in when it is at
// most readInBytes long. The one serializer of replies: sendReply sends what
// it writes.
WrittenReply writeReply(const Reply& reply, const ReplyContext& context, const Framing& framing, std::string& out,
                        std::int64_t readInBytes = inlineFileBytes);

// Sends bytes whole; false when the connection broke.
asio::awaitable<bool> sendBytes(asio::ip::tcp::socket& socket, std::string_view bytes);

// Sends the reply as framing says; false when the connection must end (the
// peer gone, or a file that shrank while it was sent).
asio::awaitable<bool> sendReply(asio::ip::tcp::socket& socket, const Reply& reply, const ReplyContext& context,
                                const Framing& framing);

// After a reply that leaves request bytes unread: stops sending and gives
// the peer time to take the reply before the close can reset it.
asio::awaitable<void> lingerBeforeClose(asio::ip::tcp::socket& socket);

}  // namespace lumvera
