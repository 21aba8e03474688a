// The multipart/byteranges body of a reply with several ranges (RFC 9110
// 14.6, RFC 2046): its length is told up front, and its delimiters and part
// heads are made one at a time as the parts go out, so a reply never holds
// the text of all its parts at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http/byte_range.h"

namespace lumvera {

struct MultipartBody {
  std::string boundary;
  std::string partType;  // each part's "Content-Type"
  std::int64_t fileSize = 0;
};

// Returns the "Content-Range" value of a range: "bytes first-last/size".
std::string contentRangeText(const ByteRange& range, std::int64_t fileSize);

// Returns the reply's "Content-Type": multipart/byteranges with the boundary.
std::string multipartType(const MultipartBody& body);

// Appends what comes before a part's bytes: the line end that closes the
// part before (for all but the first), the delimiter and the two headers.
void appendPartHead(std::string& out, const MultipartBody& body, const ByteRange& range, bool isFirst);

// Appends the closing delimiter and its line end.
void appendClosingDelimiter(std::string& out, const MultipartBody& body);

// Returns the length of the whole body with one part per range.
std::int64_t multipartLength(const MultipartBody& body, std::span<const ByteRange> ranges);

}  // namespace lumvera
