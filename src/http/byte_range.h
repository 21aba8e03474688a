#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumvera {

// A run of bytes of a file; the last byte is first + length - 1.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeStatus {
  wholeFile,  // ignore the header: 200 with the whole file
  partial,    // 206 with the ranges
  invalid,    // 416 "invalid range"
  noOverlap,  // 416 "invalid range: failed to overlap"
};

struct RangeResolution {
  RangeStatus status = RangeStatus::wholeFile;
  // Only for partial: in request order, each where the first of the ranges
  // it was coalesced from stood.
  std::vector<ByteRange> ranges;
};

// The most ranges one header may name and still be served. Browsers, video
// players and download managers name one, a document viewer a few dozen at
// most; a header with more is an attack on the server's work rather than a
// client's need (RFC 9110 14.2), and gets the whole file instead, read no
// further than its first range past the cap.
inline constexpr std::size_t maxRangeCount = 100;

// Resolves a "Range" header value against a file of fileSize bytes (RFC 7233);
// every range returned is non-empty and lies inside the file, and no two of
// them overlap or touch: those are coalesced (RFC 9110 15.3.7.2).
RangeResolution resolveRanges(std::string_view rangeHeader, std::int64_t fileSize);

// Returns the 60 lower-case hexadecimal digits of a multipart boundary.
std::string multipartBoundary(std::span<const unsigned char, 30> randomBytes);

}  // namespace lumvera
