// Reads the requests of one connection. A head that arrives whole is parsed
// where it landed, in the thread's scratch space, and its request's views
// point there until finishRequest: the connection takes what it needs of
// them before it waits again. What arrived ahead of its turn, and a head in
// pieces, are the connection's own bytes.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"

namespace lumvera {

class RequestReader {
 public:
  explicit RequestReader(asio::ip::tcp::socket& socket) : socket_(socket) {}

  // Waits for the next request head and parses it: complete, or the status
  // of a head that cannot be read. nullopt once the peer has gone.
  asio::awaitable<std::optional<ParseStatus>> next();

  // The request just read, valid until finishRequest.
  const Request& request() const { return request_; }

  // Ends the request (its views are emptied); what followed its head stays
  // for the next.
  void finishRequest();

  // Whether bytes past the finished request have arrived already.
  bool hasBufferedInput() const { return !buffer_.empty(); }

  // Reads away a request body nothing reads: contentLength bytes, or chunks
  // up to the last one. False when it is too long to be worth it or breaks
  // off: the connection cannot go on then.
  asio::awaitable<bool> dropBody(std::int64_t contentLength, bool isChunked);

 private:
  asio::awaitable<std::error_code> readMore();

  asio::ip::tcp::socket& socket_;
  Request request_;
  // Bytes of the next request that arrived with an earlier one, or a head
  // that came in pieces. Usually empty: a whole head is parsed in the
  // scratch space, so an idle connection holds no buffer of its own.
  std::string buffer_;
  std::string_view head_;  // what the request was parsed from
  std::size_t headLength_ = 0;
};

}  // namespace lumvera
