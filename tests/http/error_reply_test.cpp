#include "http/error_reply.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace lumvera {
namespace {

TEST(ErrorReply, IsPlainTextWithALineFeed) {
  const Reply reply = errorReply(416, "invalid range");
  EXPECT_EQ(reply.status, 416);
  EXPECT_EQ(reply.body, "invalid range\n");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& header : reply.headers) headers.emplace_back(header.name, header.value);
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                         {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_TRUE(reply.filePieces.empty());
  EXPECT_FALSE(reply.closeConnection);
}

TEST(CannedReply, HasExactBytesForEveryUnreadableHead) {
  const std::string block = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  struct Case {
    ParseStatus status;
    std::string bytes;
  };
  const Case cases[] = {
      {ParseStatus::complete, ""},
      {ParseStatus::incomplete, ""},
      {ParseStatus::headTooLarge,
       "HTTP/1.1 431 Request Header Fields Too Large" + block + "431 Request Header Fields Too Large"},
      {ParseStatus::unsupportedTransferEncoding, "HTTP/1.1 501 Not Implemented" + block + "Unsupported transfer encoding"},
      {ParseStatus::versionNotSupported,
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + block +
           "505 HTTP Version Not Supported: unsupported protocol version"},
      {ParseStatus::missingHost,
       "HTTP/1.1 400 Bad Request: missing required Host header" + block + "400 Bad Request: missing required Host header"},
      {ParseStatus::malformedHost,
       "HTTP/1.1 400 Bad Request: malformed Host header" + block + "400 Bad Request: malformed Host header"},
      {ParseStatus::invalidHeaderName,
       "HTTP/1.1 400 Bad Request: invalid header name" + block + "400 Bad Request: invalid header name"},
      {ParseStatus::invalidHeaderValue,
       "HTTP/1.1 400 Bad Request: invalid header value" + block + "400 Bad Request: invalid header value"},
      {ParseStatus::badRequest, "HTTP/1.1 400 Bad Request" + block + "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    EXPECT_EQ(cannedReplyBytes(c.status), c.bytes);
  }
}

}  // namespace
}  // namespace lumvera
