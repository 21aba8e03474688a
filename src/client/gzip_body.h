// Decompression of a reply body sent with "Content-Encoding: gzip".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lumvera {

class GzipDecoder {
 public:
  enum class State { more, error, limitReached };

  // Output beyond maxOutput is never produced: a small body can inflate to
  // gigabytes, and nothing the client asks for is that large.
  explicit GzipDecoder(std::size_t maxOutput);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Inflates the next compressed bytes, in pieces of any size, appending the
  // output to out. A body of several gzip members (RFC 1952 section 2.2)
  // inflates to their concatenation. Error for data that is not gzip or is
  // corrupt; limitReached once maxOutput bytes have come out. After either,
  // further bytes are ignored; what came out before stays in out.
  State feed(std::string_view compressed, std::string& out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::size_t remainingOutput_;
  State state_ = State::more;
};

}  // namespace lumvera
