// respond called directly: the Expect rules around the handler, and a handler
// that fails.
#include "server/respond.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "http/request_parser.h"
#include "support/stderr_capture.h"

namespace lumvera {
namespace {

const Handler handler = [](const Request& request) {
  if (request.encodedPath == "/boom") throw std::runtime_error("boom");
  Reply reply;
  reply.body = "site";
  return reply;
};

std::optional<Reply> respondTo(std::string_view head) {
  Request request;
  EXPECT_EQ(parseRequestHead(head, request).status, ParseStatus::complete);
  return respond(request, handler, {asio::ip::make_address_v4("127.0.0.1"), 9});
}

TEST(Respond, FollowsTheExpectRules) {
  struct Case {
    std::string_view head;
    int status;
    std::string_view body;
    bool closes;
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, "site", false},
      // Only 100-continue is known; any other expectation fails unread.
      {"GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: teapot\r\n\r\n", 417, "", true},
      // Nothing reads a body, so no interim reply: answer and close.
      {"POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", 200, "site", true},
      {"GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-Continue\r\n\r\n", 200, "site", false},
      {"POST /a HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", 200, "site", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto reply = respondTo(c.head);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_EQ(reply->closeConnection, c.closes);
  }
}

TEST(Respond, AFailingHandlerIsLoggedAndGetsNoReply) {
  testing::StderrCapture capture;
  EXPECT_FALSE(respondTo("GET /boom HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::regex logLine(" http: panic serving 127\\.0\\.0\\.1:9: boom\nconnection task for 127\\.0\\.0\\.1:9\n"
                           "  serving GET /boom\n");
  const std::string log = capture.waitFor(logLine);
  EXPECT_TRUE(std::regex_search(log, logLine)) << log;
}

}  // namespace
}  // namespace lumvera
