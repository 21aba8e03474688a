// The route table called directly: which answer each request line gets
// from dispatch.
#include "site/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "http/request_parser.h"
#include "site/marker_route.h"

namespace lumvera {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The headers in the order they are sent, a stated length among them.
Headers headersOf(const Reply& reply) {
  Headers headers;
  for (const auto& header : reply.headers) headers.emplace_back(header.name, header.value);
  if (reply.bodyLength) headers.emplace_back("Content-Length", std::to_string(*reply.bodyLength));
  std::sort(headers.begin(), headers.end());
  return headers;
}

// A catch-all that tells which path reached it, so routing is visible.
Reply echo(const Request& request) {
  Reply reply;
  reply.status = 299;
  reply.body = "site:" + request.encodedPath;
  return reply;
}
const Routes echoRoutes{markerRoute(), Route{"/", Route::Match::prefix, echo}};

TEST(Dispatch, AnswersEachRequestLine) {
  const Headers marker = {{"Cache-Control", "no-store"}, {"Content-Type", "text/plain; charset=utf-8"}};
  const auto redirectTo = [](std::string location) {
    return Headers{{"Content-Type", "text/html; charset=utf-8"}, {"Location", std::move(location)}};
  };
  const Headers plainText = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  struct Case {
    std::string_view line;  // method and target
    int status;
    std::string_view body;
    Headers headers;
    bool closes = false;
  };
  const Case cases[] = {
      {"GET /__lumvera", 200, "lumvera-running", marker},
      {"POST /__lumvera", 200, "lumvera-running", marker},
      {"GET /__lumvera?x=1", 200, "lumvera-running", marker},
      {"GET /%5F%5Flumvera", 200, "lumvera-running", marker},
      {"GET /__lumvera/", 299, "site:/__lumvera/", {}},
      {"GET /__LUMVERA", 299, "site:/__LUMVERA", {}},
      {"GET /__lumvera.html", 299, "site:/__lumvera.html", {}},
      {"GET /__lumvera%2F", 299, "site:/__lumvera%2F", {}},
      {"GET //__lumvera", 307, "<a href=\"/__lumvera\">Temporary Redirect</a>.\n\n", redirectTo("/__lumvera")},
      {"GET /a/./b/../c?q=1", 307, "<a href=\"/a/c?q=1\">Temporary Redirect</a>.\n\n", redirectTo("/a/c?q=1")},
      {"GET /a//", 307, "<a href=\"/a/\">Temporary Redirect</a>.\n\n", redirectTo("/a/")},
      {"GET /..", 307, "<a href=\"/\">Temporary Redirect</a>.\n\n", redirectTo("/")},
      {"GET /a/b/..", 307, "<a href=\"/a\">Temporary Redirect</a>.\n\n", redirectTo("/a")},
      {"GET /x?a=<'\"&>", 299, "site:/x", {}},
      {"GET //x?a=<'\"&>", 307, "<a href=\"/x?a=&lt;&#39;&#34;&amp;&gt;\">Temporary Redirect</a>.\n\n",
       redirectTo("/x?a=<'\"&>")},
      {"GET /a%5C..%5Cb", 299, "site:/a%5C..%5Cb", {}},
      {"GET /a\\b", 299, "site:/a%5Cb", {}},
      {"GET /%2e%2e/x", 299, "site:/%2e%2e/x", {}},
      {"GET http://localhost/x", 299, "site:/x", {}},
      // Only the marker answers a request that names another host.
      {"GET http://example.com/x", 403, "403 Forbidden: host not allowed\n", plainText},
      {"GET http://example.com/__lumvera", 200, "lumvera-running", marker},
      {"GET http://example.com", 307, "<a href=\"/\">Temporary Redirect</a>.\n\n", redirectTo("/")},
      // The redirect's page is for GET alone, its type for GET and HEAD.
      {"HEAD //a", 307, "", redirectTo("/a")},
      {"POST //a", 307, "", {{"Location", "/a"}}},
      {"OPTIONS *", 200, "", {{"Content-Length", "0"}}},
      // The writer says "Connection: close" for the 1.1 request, from closes.
      {"GET *", 400, "", {}, true},
      {"CONNECT 127.0.0.1:18767", 404, "404 page not found\n", plainText},
      // A CONNECT with a path is routed on it as received, without a redirect.
      {"CONNECT //a", 299, "site://a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string head = std::string(c.line) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Request request;
    ASSERT_EQ(parseRequestHead(head, request).status, ParseStatus::complete);
    const Reply reply = dispatch(request, echoRoutes);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(headersOf(reply), c.headers);
    EXPECT_EQ(reply.closeConnection, c.closes);
  }
}

TEST(Dispatch, WithoutASiteEveryOtherPathIsNotFound) {
  Request request;
  ASSERT_EQ(parseRequestHead("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", request).status,
            ParseStatus::complete);
  const Reply reply = dispatch(request, Routes{});
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "404 page not found\n");
}

}  // namespace
}  // namespace lumvera
