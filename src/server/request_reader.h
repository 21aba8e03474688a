// Reads the requests of one connection. It owns the request it parsed and
// every byte the request's views point into: a small array for the first
// read and the bytes that arrived ahead of their turn. Only the thread's
// scratch space, which nothing points into, is shared.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <array>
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

  // Reads away a request body nothing reads: contentLength bytes, or chunks
  // up to the last one. False when it is too long to be worth it or breaks
  // off: the connection cannot go on then.
  asio::awaitable<bool> dropBody(std::int64_t contentLength, bool isChunked);

 private:
  asio::awaitable<std::error_code> readMore();

  asio::ip::tcp::socket& socket_;
  Request request_;
  // Bytes of the next request that arrived with an earlier one, or a head
  // that came in pieces. Usually empty: a whole head arrives in first_ or
  // the scratch space and is parsed there, so an idle connection holds no
  // buffer beyond its own frame.
  std::string buffer_;
  // An idle connection waits through a read, not a bare readiness wait:
  // asio then needs no epoll_ctl to re-arm the socket before each request,
  // and the bytes come with the wake-up. Sized for a browser's usual head;
  // a longer one reads its rest through the scratch space.
  std::array<char, 1024> first_;
  std::string_view head_;  // what the request was parsed from
  std::size_t headLength_ = 0;
};

}  // namespace lumvera
