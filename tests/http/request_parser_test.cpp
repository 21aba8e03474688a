#include "http/request_parser.h"

#include <gtest/gtest.h>


namespace lumvera {
namespace {

struct Parsed {
  ParseStatus status;
  std::size_t headLength = 0;
  std::string method, encodedPath, decodedPath, query;
};

Parsed parseAll(std::string_view text) {
  Request request;
  auto result = parseRequestHead(text, request);
  return {result.status, result.headLength, std::string(request.method), request.encodedPath,
          request.decodedPath, std::string(request.query)};
}

// Feeding the same bytes in two pieces, with the scan counter kept between
// calls, must give what one piece gives.
TEST(RequestParser, SplitsDoNotChangeTheResult) {
  const std::string_view inputs[] = {
      "GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n",
      "\r\nPOST /x HTTP/1.0\nContent-Length: 3\n\nabc",
      "GET / HTTP/1.1\r\nHost: x\r\nX: y\r\n\r\nGET /next HTTP/1.1\r\n",
      "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
  };
  for (std::string_view input : inputs) {
    const Parsed whole = parseAll(input);
    for (std::size_t split = 0; split <= input.size(); ++split) {
      SCOPED_TRACE(::testing::Message() << input << " split at " << split);
      Request request;
      std::size_t scanned = 0;
      auto first = parseRequestHead(input.substr(0, split), request, &scanned);
      if (first.status != ParseStatus::incomplete) {
        EXPECT_EQ(first.status, whole.status);
        continue;
      }
      auto second = parseRequestHead(input, request, &scanned);
      EXPECT_EQ(second.status, whole.status);
      EXPECT_EQ(second.headLength, whole.headLength);
      if (second.status == ParseStatus::complete) {
        EXPECT_EQ(request.encodedPath, whole.encodedPath);
      }
    }
  }
}

TEST(RequestParser, TargetForms) {
  struct Case {
    std::string_view line;
    std::string_view encodedPath, decodedPath, query;
  };
  const Case cases[] = {
      {"GET /a/b?x=1&y HTTP/1.1", "/a/b", "/a/b", "x=1&y"},
      {"GET /a%2Fb HTTP/1.1", "/a%2Fb", "/a/b", ""},
      {"GET /a\\b HTTP/1.1", "/a%5Cb", "/a\\b", ""},
      {"GET /%E4%B8%AD.html HTTP/1.1", "/%E4%B8%AD.html", "/\xE4\xB8\xAD.html", ""},
      {"GET /\xE4\xB8\xAD.html HTTP/1.1", "/%E4%B8%AD.html", "/\xE4\xB8\xAD.html", ""},
      {"GET /a\"b HTTP/1.1", "/a%22b", "/a\"b", ""},
      {"GET /a#frag HTTP/1.1", "/a%23frag", "/a#frag", ""},
      {"GET http://h:1/p?q HTTP/1.1", "/p", "/p", "q"},
      {"GET http://h HTTP/1.1", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed parsed = parseAll(std::string(c.line) + "\r\nHost: h\r\n\r\n");
    ASSERT_EQ(parsed.status, ParseStatus::complete);
    EXPECT_EQ(parsed.encodedPath, c.encodedPath);
    EXPECT_EQ(parsed.decodedPath, c.decodedPath);
    EXPECT_EQ(parsed.query, c.query);
  }
}

TEST(RequestParser, Errors) {
  struct Case {
    std::string_view text;
    ParseStatus status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n", ParseStatus::incomplete},
      {"GET / HTTP/1.1\r\n\r\n", ParseStatus::missingHost},
      {"GET / HTTP/1.0\r\n\r\n", ParseStatus::complete},
      {"CONNECT h:1 HTTP/1.1\r\n\r\n", ParseStatus::complete},
      {"PRI * HTTP/2.0\r\n\r\n", ParseStatus::complete},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", ParseStatus::versionNotSupported},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", ParseStatus::badRequest},
      {"GET / HTTP/1.1\r\nHost: x\r\n: empty\r\n\r\n", ParseStatus::invalidHeaderName},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: \x7f\r\n\r\n", ParseStatus::invalidHeaderValue},
      {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", ParseStatus::unsupportedTransferEncoding},
      {"GET / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", ParseStatus::complete},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", ParseStatus::badRequest},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", ParseStatus::complete},
      {"GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::badRequest},
      {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::badRequest},
      {"GET / HTTP/01234567.1\r\nHost: x\r\n\r\n", ParseStatus::badRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseAll(c.text).status, c.status);
  }
}

TEST(RequestParser, HeadSizeLimit) {
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string text;
    ParseStatus status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nX: " + std::string(maxRequestHeadBytes, 'a'), ParseStatus::headTooLarge},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(maxRequestHeadBytes - 40, 'a') + "\r\n\r\n",
       ParseStatus::complete},
      // Leading empty lines count: a peer sending only line ends is not
      // buffered for ever.
      {std::string(maxRequestHeadBytes + 2, '\n'), ParseStatus::headTooLarge},
      {std::string(maxRequestHeadBytes / 2 + 2, '\n'), ParseStatus::incomplete},
      {std::string(maxRequestHeadBytes - request.size(), '\n') + request, ParseStatus::complete},
      {std::string(maxRequestHeadBytes - request.size() + 2, '\n') + request, ParseStatus::headTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(parseAll(c.text).status, c.status);
  }
}

}  // namespace
}  // namespace lumvera
