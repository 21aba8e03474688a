// Walks over a chunked request body (RFC 9112 7.1) without keeping it, so
// that an unread body can be dropped and the next request found.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumvera {

class ChunkedBodySkipper {
 public:
  enum class Status { needMore, done, error };

  // Consumes bytes of data; used tells how many belonged to the body.
  Status consume(std::string_view data, std::size_t& used);
  std::uint64_t dataBytes() const { return dataBytes_; }

 private:
  enum class State { size, extension, sizeLineEnd, data, dataEnd, trailerStart, trailerLine, done };
  State state_ = State::size;
  std::uint64_t remaining_ = 0;
  std::uint64_t dataBytes_ = 0;
  int sizeDigits_ = 0;
};

}  // namespace lumvera
