// Decoding of the chunked transfer coding (RFC 9112 section 7.1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumvera {

class ChunkedDecoder {
 public:
  enum class State { more, done, error };

  // Decodes the next bytes of the body, in pieces of any size, appending the
  // chunk data to out. Done once the last chunk and its trailer section have
  // passed; bytes after that are ignored. Error for a malformed chunk size or
  // chunk end, or a size or trailer line over 4 KiB; data decoded until then
  // stays in out.
  State feed(std::string_view bytes, std::string& out);

 private:
  enum class Phase { sizeLine, data, dataEnd, trailerLine, done, error };

  void lineEnded(std::string_view line);

  Phase phase_ = Phase::sizeLine;
  std::uint64_t remaining_ = 0;
  std::string line_;
};

}  // namespace lumvera
