#include "client/chunked_body.h"

#include <algorithm>

#include "text/ascii.h"

namespace lumvera {
namespace {

constexpr std::size_t maxLineBytes = 4096;

}  // namespace

ChunkedDecoder::State ChunkedDecoder::feed(std::string_view bytes, std::string& out) {
  while (!bytes.empty() && phase_ != Phase::done && phase_ != Phase::error) {
    if (phase_ == Phase::data) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
      out.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      remaining_ -= take;
      if (remaining_ == 0) phase_ = Phase::dataEnd;
      continue;
    }
    auto newline = bytes.find('\n');
    line_.append(bytes.substr(0, newline));
    if (line_.size() > maxLineBytes) {
      phase_ = Phase::error;
      break;
    }
    if (newline == std::string_view::npos) break;
    bytes.remove_prefix(newline + 1);
    std::string line = std::move(line_);
    line_.clear();
    if (line.ends_with('\r')) line.pop_back();
    lineEnded(line);
  }
  if (phase_ == Phase::done) return State::done;
  if (phase_ == Phase::error) return State::error;
  return State::more;
}

void ChunkedDecoder::lineEnded(std::string_view line) {
  switch (phase_) {
    case Phase::sizeLine: {
      std::uint64_t size = 0;
      std::size_t digits = 0;
      for (; digits < line.size() && hexDigitValue(line[digits]) >= 0; ++digits) {
        if (size >> 60) {  // one more digit would overflow
          phase_ = Phase::error;
          return;
        }
        size = size * 16 + static_cast<std::uint64_t>(hexDigitValue(line[digits]));
      }
      // Chunk extensions (";name=value") and the white space before them are
      // allowed and carry nothing the client uses.
      auto rest = line.substr(digits);
      if (digits == 0 || (!rest.empty() && rest.front() != ';' && rest.front() != ' ' &&
                          rest.front() != '\t')) {
        phase_ = Phase::error;
        return;
      }
      remaining_ = size;
      phase_ = size == 0 ? Phase::trailerLine : Phase::data;
      return;
    }
    case Phase::dataEnd:
      phase_ = line.empty() ? Phase::sizeLine : Phase::error;
      return;
    case Phase::trailerLine:
      if (line.empty()) phase_ = Phase::done;
      return;
    default:
      return;
  }
}

}  // namespace lumvera
