// Reads the requests of one connection, from the socket its calls name. A head that arrives whole is parsed
// where it landed, in the thread's scratch space, into the thread's request;
// both stay valid until finishRequest, and the connection takes what it
// needs of them before it waits again. What arrived ahead of its turn, and a
// head in pieces, are the connection's own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"
#include "server/awaiting.h"

namespace lumvera {

class RequestReader {
 public:
  // Whether the next head needs bytes the socket has yet to bring: none is
  // kept, or the kept ones are a head in pieces. The room a long head or a
  // dropped body grew goes back here, before the wait. Not for the first
  // head: a new connection's first request has usually arrived by the time
  // it is taken, and reading it before any wait saves the wait's epoll_ctl
  // and a turn of the reactor; when it has not, the read says so.
  bool needsBytes();

  // Reads what the socket holds, without a wait, and parses the head:
  // complete, the status of a head that cannot be read, or incomplete when
  // the rest has yet to come (wait for readability, then call again).
  // nullopt once the peer has gone.
  std::optional<ParseStatus> readHead(Socket& socket);

  // The request just read, valid until finishRequest. It is the thread's:
  // nothing of a request lives across a wait, so its header list and
  // decoded path need no room in every idle connection.
  const Request& request() const;

  // Ends the request (its views are emptied); what followed its head stays
  // for the next.
  void finishRequest();

  // Whether bytes past the finished request have arrived already.
  bool hasBufferedInput() const { return holdsBytes(); }

  // Reads away a request body nothing reads: contentLength bytes, or chunks
  // up to the last one. False when it is too long to be worth it or breaks
  // off: the connection cannot go on then.
  Task<bool> dropBody(Socket& socket, std::int64_t contentLength, bool isChunked);

 private:
  ParseStatus parse(std::string_view bytes);
  Task<std::error_code> readMore(Socket& socket);

  bool holdsBytes() const { return held_ && !held_->empty(); }
  std::string& held();

  // Bytes of the next request that arrived with an earlier one, a head that
  // came in pieces, or a body being dropped. Usually none: a whole head is
  // parsed in the scratch space, so an idle connection holds no buffer of
  // its own, and a pointer's room for one.
  std::unique_ptr<std::string> held_;
  // How far a head in pieces was searched: within maxRequestHeadBytes, so
  // it shares a word with the flag.
  std::uint32_t scanned_ = 0;
  bool bufferIsPiece_ = false;  // held_ holds a head found incomplete
  bool first_ = true;           // no head has been asked for yet
};

}  // namespace lumvera
