#include "http/error_reply.h"

#include <array>
#include <string>

namespace lumvera {

namespace {

// Unreadable requests get a reply without Date or length, ended by the close.
struct CannedReply {
  ParseStatus status;
  std::string_view statusLine;  // after "HTTP/1.1 "
  std::string_view body;
};

constexpr CannedReply cannedReplies[] = {
    {ParseStatus::headTooLarge, "431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
    {ParseStatus::unsupportedTransferEncoding, "501 Not Implemented", "Unsupported transfer encoding"},
    {ParseStatus::versionNotSupported, "505 HTTP Version Not Supported: unsupported protocol version",
     "505 HTTP Version Not Supported: unsupported protocol version"},
    {ParseStatus::missingHost, "400 Bad Request: missing required Host header",
     "400 Bad Request: missing required Host header"},
    {ParseStatus::malformedHost, "400 Bad Request: malformed Host header", "400 Bad Request: malformed Host header"},
    {ParseStatus::invalidHeaderName, "400 Bad Request: invalid header name", "400 Bad Request: invalid header name"},
    {ParseStatus::invalidHeaderValue, "400 Bad Request: invalid header value",
     "400 Bad Request: invalid header value"},
    {ParseStatus::badRequest, "400 Bad Request", "400 Bad Request"},
};

}  // namespace

Reply errorReply(int status, std::string_view text) {
  Reply reply;
  reply.status = status;
  reply.addHeader("Content-Type", HeaderValue::lasting(plainTextType));
  reply.addHeader("X-Content-Type-Options", HeaderValue::lasting(noSniff));
  reply.body.reserve(text.size() + 1);
  reply.body.assign(text);
  reply.body.push_back('\n');
  return reply;
}

Reply errorReply(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

std::string_view cannedReplyBytes(ParseStatus status) {
  static const auto bytes = [] {
    std::array<std::string, std::size(cannedReplies)> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = "HTTP/1.1 " + std::string(cannedReplies[i].statusLine) + "\r\nContent-Type: " +
               std::string(plainTextType) + "\r\nConnection: close\r\n\r\n" + std::string(cannedReplies[i].body);
    }
    return out;
  }();
  for (std::size_t i = 0; i < std::size(cannedReplies); ++i)
    if (cannedReplies[i].status == status) return bytes[i];
  return {};
}

}  // namespace lumvera
