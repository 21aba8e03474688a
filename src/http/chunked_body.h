// The chunked transfer coding (RFC 9112 7.1), read in pieces of any size.
// The client reads reply bodies with it; the service skips the bodies it
// does not read the same way, into no sink at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumvera {

class ChunkedBodyReader {
 public:
  enum class State { more, done, error };

  // Reads the next bytes of the body and returns how many of them belong to
  // it; chunk data is appended to sink, or dropped when sink is null. Done
  // once the last chunk and its trailer section have passed: what follows is
  // not taken. Error for a malformed chunk size or chunk end, a control byte
  // in a chunk extension, or a size or trailer line over 4 KiB.
  std::size_t read(std::string_view bytes, std::string* sink);

  State state() const { return state_; }

 private:
  enum class Phase { sizeLine, data, dataEnd, trailerLine };

  void lineEnded(std::string_view line);

  State state_ = State::more;
  Phase phase_ = Phase::sizeLine;
  std::uint64_t remaining_ = 0;
  std::string line_;
};

}  // namespace lumvera
