#include "client/reply_head.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

using namespace std::string_view_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(ParseReplyHead, ReadsValidHeadsFedInAnyPieces) {
  struct Case {
    std::string_view head;
    int versionMinor;
    int status;
    std::string_view reason;
    Fields fields;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n", 1, 200, "OK", {{"Content-Length", "15"}}},
      {"HTTP/1.0 404 Not Found\r\n\r\n", 0, 404, "Not Found", {}},
      {"HTTP/1.1 200\r\n\r\n", 1, 200, "", {}},
      {"HTTP/1.1 204 \r\n\r\n", 1, 204, "", {}},
      {"HTTP/1.1 302 Found\nLocation: /x\n\n", 1, 302, "Found", {{"Location", "/x"}}},
      {"HTTP/1.1 200 OK\r\nA: \t v w \t\r\nB:\r\n\r\n", 1, 200, "OK", {{"A", "v w"}, {"B", ""}}},
      // Obsolete folding becomes one space (RFC 9112 section 5.2).
      {"HTTP/1.1 200 OK\r\nA: b\r\n \t c\r\n\r\n", 1, 200, "OK", {{"A", "b c"}}},
      {"HTTP/1.1 599 X\xFF\r\nX-Y: \x80\r\n\r\n", 1, 599, "X\xFF", {{"X-Y", "\x80"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string bytes = std::string(c.head) + "body after the head";
    for (std::size_t split = 0; split < c.head.size(); ++split) {
      SCOPED_TRACE(split);
      // The first piece alone is incomplete; the whole, searched from where
      // the first piece ended, is the head.
      ASSERT_EQ(parseReplyHead(bytes.substr(0, split)).state, HeadParse::incomplete);
      auto result = parseReplyHead(bytes, split);
      ASSERT_EQ(result.state, HeadParse::complete);
      EXPECT_EQ(result.length, c.head.size());
      EXPECT_EQ(result.head.versionMinor, c.versionMinor);
      EXPECT_EQ(result.head.status, c.status);
      EXPECT_EQ(result.head.reason, c.reason);
      EXPECT_EQ(result.head.fields, c.fields);
    }
  }
}

TEST(ParseReplyHead, RefusesMalformedHeads) {
  const std::string_view cases[] = {
      "SSH-2.0-OpenSSH_9.6\r\n",
      "\r\n\r\n",
      "HTTP/2 200\r\n\r\n",
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 200OK\r\n\r\n",
      "HTTP/1.1 099 Low\r\n\r\n",
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\nName : v\r\n\r\n",
      "HTTP/1.1 200 OK\r\n: v\r\n\r\n",
      "HTTP/1.1 200 OK\r\n folded-first: v\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n",
      "HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n"sv,
  };
  for (auto head : cases) {
    SCOPED_TRACE(head);
    EXPECT_EQ(parseReplyHead(head).state, HeadParse::error);
  }
}

TEST(ParseReplyHead, RefusesAForeignProtocolAtItsFirstByte) {
  EXPECT_EQ(parseReplyHead("S").state, HeadParse::error);
  EXPECT_EQ(parseReplyHead("<html>").state, HeadParse::error);
  EXPECT_EQ(parseReplyHead("HTT").state, HeadParse::incomplete);
  EXPECT_EQ(parseReplyHead("").state, HeadParse::incomplete);
}

TEST(ParseReplyHead, LimitsTheHeadSize) {
  std::string head = "HTTP/1.1 200 OK\r\nX: ";
  head.append(maxReplyHeadBytes - head.size() - 4, 'a');
  EXPECT_EQ(parseReplyHead(head).state, HeadParse::incomplete);
  EXPECT_EQ(parseReplyHead(head + "\r\n\r\n").state, HeadParse::complete);
  EXPECT_EQ(parseReplyHead(head + "a\r\n\r\n").state, HeadParse::error);
  EXPECT_EQ(parseReplyHead(head + "aaaaa").state, HeadParse::error);
}

TEST(ReplyHead, FindsFieldsInAnyCase) {
  auto result = parseReplyHead(
      "HTTP/1.1 200 OK\r\nVary: a\r\ncontent-encoding: GZIP\r\nVARY: b\r\n\r\n");
  ASSERT_EQ(result.state, HeadParse::complete);
  EXPECT_EQ(result.head.fieldValue("vary"), "a, b");
  EXPECT_EQ(result.head.firstFieldValue("Vary"), "a");
  EXPECT_EQ(result.head.fieldValue("Content-Encoding"), "GZIP");
  EXPECT_EQ(result.head.fieldValue("Location"), std::nullopt);
  EXPECT_EQ(result.head.firstFieldValue("Location"), std::nullopt);
}

}  // namespace
}  // namespace lumvera
