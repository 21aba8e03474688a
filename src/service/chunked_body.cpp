#include "service/chunked_body.h"

#include "text/ascii.h"

namespace lumvera {

ChunkedBodySkipper::Status ChunkedBodySkipper::consume(std::string_view data, std::size_t& used) {
  std::size_t i = 0;
  while (i < data.size() && state_ != State::done) {
    const char c = data[i];
    switch (state_) {
      case State::size: {
        const int digit = hexDigitValue(c);
        if (digit >= 0) {
          if (++sizeDigits_ > 15) return Status::error;
          remaining_ = remaining_ * 16 + static_cast<unsigned>(digit);
          ++i;
        } else if (sizeDigits_ == 0) {
          return Status::error;
        } else {
          state_ = State::extension;
        }
        break;
      }
      case State::extension:
        if (c == '\n') state_ = State::sizeLineEnd;
        else if (c != '\r' && (static_cast<unsigned char>(c) < 0x20 && c != '\t')) return Status::error;
        else ++i;
        break;
      case State::sizeLineEnd:
        ++i;  // the line feed
        state_ = remaining_ == 0 ? State::trailerStart : State::data;
        break;
      case State::data: {
        const std::uint64_t take = std::min<std::uint64_t>(remaining_, data.size() - i);
        i += take;
        remaining_ -= take;
        dataBytes_ += take;
        if (remaining_ == 0) state_ = State::dataEnd;
        break;
      }
      case State::dataEnd:
        // CR LF after the data; a bare LF is tolerated.
        if (c == '\r') { ++i; break; }
        if (c != '\n') return Status::error;
        ++i;
        state_ = State::size;
        sizeDigits_ = 0;
        break;
      case State::trailerStart:
        if (c == '\r') { ++i; break; }
        if (c == '\n') { ++i; state_ = State::done; break; }
        state_ = State::trailerLine;
        break;
      case State::trailerLine:
        ++i;
        if (c == '\n') state_ = State::trailerStart;
        break;
      case State::done:
        break;
    }
  }
  used = i;
  return state_ == State::done ? Status::done : Status::needMore;
}

}  // namespace lumvera
