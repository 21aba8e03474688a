#include "http/multipart_body.h"

#include "text/ascii.h"

namespace lumvera {

std::string contentRangeText(const ByteRange& range, std::int64_t fileSize) {
  std::string text = "bytes ";
  appendDecimal(text, range.first);
  text.push_back('-');
  appendDecimal(text, range.first + range.length - 1);
  text.push_back('/');
  appendDecimal(text, fileSize);
  return text;
}

std::string multipartType(const MultipartBody& body) { return "multipart/byteranges; boundary=" + body.boundary; }

// No preamble; each part carries exactly its "Content-Range" and then its
// "Content-Type" (RFC 7233 appendix A).
void appendPartHead(std::string& out, const MultipartBody& body, const ByteRange& range, bool isFirst) {
  if (!isFirst) out.append("\r\n");
  out.append("--");
  out.append(body.boundary);
  out.append("\r\nContent-Range: ");
  out.append(contentRangeText(range, body.fileSize));
  out.append("\r\nContent-Type: ");
  out.append(body.partType);
  out.append("\r\n\r\n");
}

void appendClosingDelimiter(std::string& out, const MultipartBody& body) {
  out.append("\r\n--");
  out.append(body.boundary);
  out.append("--\r\n");
}

std::int64_t multipartLength(const MultipartBody& body, std::span<const ByteRange> ranges) {
  std::int64_t total = 0;
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    text.clear();
    appendPartHead(text, body, ranges[i], i == 0);
    total += static_cast<std::int64_t>(text.size()) + ranges[i].length;
  }
  text.clear();
  appendClosingDelimiter(text, body);
  return total + static_cast<std::int64_t>(text.size());
}

}  // namespace lumvera
