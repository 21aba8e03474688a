// Sends replies on a connection's socket: the framed head and an in-memory
// body, or a file body in the same write or from the disk by sendfile.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <string_view>

#include "service/reply.h"
#include "service/reply_writer.h"

namespace lumvera {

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
