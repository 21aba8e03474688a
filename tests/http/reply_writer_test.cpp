// Framing as a table: a reply's status and body against the request's
// method, version and wishes, to the exact head and body on the wire.
#include "http/reply_writer.h"

#include <gtest/gtest.h>

#include <regex>

#include "http/request_parser.h"

namespace lumvera {
namespace {

// The Date line is the only one that changes from run to run.
std::string withoutDate(std::string wire) {
  static const std::regex date("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT\r\n");
  return std::regex_replace(wire, date, "");
}

struct Written {
  std::string wire;
  bool keepAlive;
};

Written write(const Reply& reply, std::string_view requestHead, bool bodyRead = true, bool serverClosing = false) {
  Request request;
  EXPECT_EQ(parseRequestHead(requestHead, request).status, ParseStatus::complete);
  const Framing framing = frameReply(reply, requestFacts(request), bodyRead, serverClosing);
  std::string wire;
  EXPECT_EQ(writeReply(reply, framing, wire), WrittenReply::whole);
  return {withoutDate(wire), framing.keepAlive};
}

Reply replyOf(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

TEST(ReplyWriter, FramesByStatusMethodAndVersion) {
  const std::string get11 = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string head11 = "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string get10 = "GET / HTTP/1.0\r\n\r\n";
  const std::string get10Kept = "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  const std::string close11 = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string longBody(3000, 'x');
  struct Case {
    const char* name;
    Reply reply;
    std::string request;
    std::string wire;
    bool keepAlive;
  };
  const Case cases[] = {
      {"short body", replyOf(200, "hi"), get11, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", true},
      {"empty body", replyOf(200, ""), get11, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"held-back size still gets a length", replyOf(200, std::string(2048, 'y')), get11,
       "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'y'), true},
      {"long body is chunked", replyOf(200, longBody), get11,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" + longBody + "\r\n0\r\n\r\n", true},
      {"HEAD tells a length only for a body", replyOf(200, "hi"), head11, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
       true},
      {"HEAD of an empty body", replyOf(307, ""), head11, "HTTP/1.1 307 Temporary Redirect\r\n\r\n", true},
      {"HEAD of a long body", replyOf(200, longBody), head11, "HTTP/1.1 200 OK\r\n\r\n", true},
      {"304 has no length", replyOf(304, ""), get11, "HTTP/1.1 304 Not Modified\r\n\r\n", true},
      {"204 has no length", replyOf(204, ""), get11, "HTTP/1.1 204 No Content\r\n\r\n", true},
      {"1.0 closes by default", replyOf(200, "hi"), get10, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", false},
      {"1.0 keep-alive", replyOf(200, "hi"), get10Kept,
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi", true},
      {"1.0 long body ends with the connection", replyOf(200, longBody), get10Kept, "HTTP/1.0 200 OK\r\n\r\n" + longBody,
       false},
      {"client asks to close", replyOf(404, "x"), close11,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written written = write(c.reply, c.request);
    EXPECT_EQ(written.wire, c.wire);
    EXPECT_EQ(written.keepAlive, c.keepAlive);
  }
}

TEST(ReplyWriter, AStatedLengthGoesInNameOrderAndTheWritersOwnHeadersLast) {
  Reply reply;
  reply.setHeader("X-Content-Type-Options", "nosniff");
  reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  reply.setHeader("Accept-Ranges", "bytes");
  reply.bodyLength = 0;
  reply.closeConnection = true;
  const Written written = write(reply, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(written.wire,
            "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(written.keepAlive);
}

TEST(ReplyWriter, KeepAliveEndsWithAnUnreadBodyOrAClosingServer) {
  const std::string get11 = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string closed = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi";
  struct Case {
    const char* name;
    bool bodyRead, serverClosing, closeConnection, keepAlive;
  };
  const Case cases[] = {
      {"all read", true, false, false, true},
      {"body left unread", false, false, false, false},
      {"server closing", true, true, false, false},
      {"reply closes", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = replyOf(200, "hi");
    reply.closeConnection = c.closeConnection;
    const Written written = write(reply, get11, c.bodyRead, c.serverClosing);
    EXPECT_EQ(written.keepAlive, c.keepAlive);
    if (!c.keepAlive) {
      EXPECT_EQ(written.wire, closed);
    }
  }
}

}  // namespace
}  // namespace lumvera
