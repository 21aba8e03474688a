// Reads the requests of one connection. A head that arrives whole is parsed
// where it landed, in the thread's scratch space, into the thread's request;
// both stay valid until finishRequest, and the connection takes what it
// needs of them before it waits again. What arrived ahead of its turn, and a
// head in pieces, are the connection's own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"
#include "server/awaiting.h"

namespace lumvera {

class RequestReader {
 public:
  explicit RequestReader(Socket& socket) : socket_(socket) {}

  // Whether the next head needs bytes the socket has yet to bring: none is
  // kept, or the kept ones are a head in pieces. The room a long head or a
  // dropped body grew goes back here, before the wait.
  bool needsBytes();

  // Reads what the socket holds, without a wait, and parses the head:
  // complete, the status of a head that cannot be read, or incomplete when
  // the rest has yet to come (wait for readability, then call again).
  // nullopt once the peer has gone.
  std::optional<ParseStatus> readHead();

  // The request just read, valid until finishRequest. It is the thread's:
  // nothing of a request lives across a wait, so its header list and
  // decoded path need no room in every idle connection.
  const Request& request() const;

  // Ends the request (its views are emptied); what followed its head stays
  // for the next.
  void finishRequest();

  // Whether bytes past the finished request have arrived already.
  bool hasBufferedInput() const { return !buffer_.empty(); }

  // Reads away a request body nothing reads: contentLength bytes, or chunks
  // up to the last one. False when it is too long to be worth it or breaks
  // off: the connection cannot go on then.
  Task<bool> dropBody(std::int64_t contentLength, bool isChunked);

 private:
  ParseStatus parse(std::string_view bytes);
  Task<std::error_code> readMore();

  Socket& socket_;
  // Bytes of the next request that arrived with an earlier one, or a head
  // that came in pieces. Usually empty: a whole head is parsed in the
  // scratch space, so an idle connection holds no buffer of its own.
  std::string buffer_;
  std::size_t scanned_ = 0;     // how far a head in pieces was searched
  bool bufferIsPiece_ = false;  // buffer_ holds a head found incomplete
};

}  // namespace lumvera
