#include "http/chunked_body.h"

#include <algorithm>

#include "text/ascii.h"

namespace lumvera {
namespace {

constexpr std::size_t maxLineBytes = 4096;

// chunk-size [ chunk-ext ]: hexadecimal digits, then nothing or an extension
// (";name=value", white space allowed before it), which carries nothing used
// here. Control bytes other than tab have no place in one.
bool readSizeLine(std::string_view line, std::uint64_t& size) {
  std::size_t digits = 0;
  size = 0;
  for (; digits < line.size() && hexDigitValue(line[digits]) >= 0; ++digits) {
    if (size >> 60) return false;  // one more digit would overflow
    size = size * 16 + static_cast<std::uint64_t>(hexDigitValue(line[digits]));
  }
  if (digits == 0) return false;
  const std::string_view extension = line.substr(digits);
  if (extension.empty()) return true;
  if (extension.front() != ';' && extension.front() != ' ' && extension.front() != '\t') return false;
  return std::ranges::none_of(extension, [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
  });
}

}  // namespace

std::size_t ChunkedBodyReader::read(std::string_view bytes, std::string* sink) {
  const std::size_t size = bytes.size();
  while (!bytes.empty() && state_ == State::more) {
    if (phase_ == Phase::data) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
      if (sink) sink->append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      remaining_ -= take;
      if (remaining_ == 0) phase_ = Phase::dataEnd;
      continue;
    }
    // Lines end with CR LF; a bare LF is taken as well.
    const auto newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    if (line_.size() + part.size() > maxLineBytes) {
      // Taken up to the first byte past the limit, wherever the pieces
      // were cut, so the count is the same whole or in pieces.
      bytes.remove_prefix(maxLineBytes + 1 - line_.size());
      state_ = State::error;
      break;
    }
    line_.append(part);
    if (newline == std::string_view::npos) {
      bytes = {};
      break;
    }
    bytes.remove_prefix(newline + 1);
    std::string_view line = line_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    lineEnded(line);
    line_.clear();
  }
  return size - bytes.size();
}

void ChunkedBodyReader::lineEnded(std::string_view line) {
  switch (phase_) {
    case Phase::sizeLine:
      if (!readSizeLine(line, remaining_)) {
        state_ = State::error;
        return;
      }
      phase_ = remaining_ == 0 ? Phase::trailerLine : Phase::data;
      return;
    case Phase::dataEnd:
      if (!line.empty()) state_ = State::error;
      phase_ = Phase::sizeLine;
      return;
    case Phase::trailerLine:
      if (line.empty()) state_ = State::done;
      return;
    case Phase::data:
      return;
  }
}

}  // namespace lumvera
