#include "client/gzip_body.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

namespace lumvera {

struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
};

GzipDecoder::GzipDecoder(std::size_t maxOutput)
    : stream_(std::make_unique<Stream>()), remainingOutput_(maxOutput) {
  // 16 + MAX_WBITS: a gzip wrapper with the largest window (zlib manual).
  stream_->ready = inflateInit2(&stream_->z, 16 + MAX_WBITS) == Z_OK;
  if (!stream_->ready) state_ = State::error;
}

GzipDecoder::~GzipDecoder() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

GzipDecoder::State GzipDecoder::feed(std::string_view compressed, std::string& out) {
  auto& z = stream_->z;
  std::array<char, 16384> buffer;
  while (state_ == State::more && !compressed.empty()) {
    auto piece = std::min<std::size_t>(compressed.size(), UINT_MAX);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(piece);
    for (;;) {
      if (remainingOutput_ == 0) {
        state_ = State::limitReached;
        break;
      }
      auto room = std::min(buffer.size(), remainingOutput_);
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(room);
      int rc = inflate(&z, Z_NO_FLUSH);
      auto produced = room - z.avail_out;
      out.append(buffer.data(), produced);
      remainingOutput_ -= produced;
      if (rc == Z_STREAM_END) {
        // Ready for another member; trailing garbage fails as a bad header.
        inflateReset(&z);
        if (z.avail_in == 0) break;
        continue;
      }
      if (rc == Z_BUF_ERROR) break;  // every input byte taken, wants more
      if (rc != Z_OK) {
        state_ = State::error;
        break;
      }
      if (z.avail_in == 0 && z.avail_out != 0) break;  // all taken, all output out
    }
    compressed.remove_prefix(piece);
  }
  return state_;
}

}  // namespace lumvera
