#pragma once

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
  std::vector<ByteRange> ranges;  // in request order, only for partial
};

// Resolves a "Range" header value against a file of fileSize bytes (RFC 7233);
// every range returned is non-empty and lies inside the file.
RangeResolution resolveRanges(std::string_view rangeHeader, std::int64_t fileSize);

// Returns the 60 lower-case hexadecimal digits of a multipart boundary.
std::string multipartBoundary(std::span<const unsigned char, 30> randomBytes);

}  // namespace lumvera
