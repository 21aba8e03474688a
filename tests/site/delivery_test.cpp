// File delivery: the ".." rule, the index redirect, refused names, byte
// ranges and conditional requests, read from the reply bytes. The handler is
// called directly; replies that share a connection go over a real one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <set>

#include "http/byte_range.h"
#include "http/http_date.h"
#include "site/site_fixture.h"
#include "support/test_server.h"

namespace lumvera {
namespace {

using testing::get;
using testing::RawConnection;
using testing::RawReply;
using testing::request;
using testing::TestServer;
using testing::WebTree;

// The file time of every file here, with a fraction that comparisons drop.
constexpr std::int64_t fileTime = 1600000000;
constexpr std::string_view fileDate = "Sun, 13 Sep 2020 12:26:40 GMT";
constexpr std::string_view fileDateRfc850 = "Sunday, 13-Sep-20 12:26:40 GMT";
constexpr std::string_view fileDateAsctime = "Sun Sep 13 12:26:40 2020";
constexpr std::string_view secondEarlier = "Sun, 13 Sep 2020 12:26:39 GMT";
constexpr std::string_view dayEarlier = "Sat, 12 Sep 2020 12:26:40 GMT";
constexpr std::string_view dayEarlierRfc850 = "Saturday, 12-Sep-20 12:26:40 GMT";
constexpr std::string_view dayEarlierAsctime = "Sat Sep 12 12:26:40 2020";

constexpr std::string_view jsonType = "application/json; charset=utf-8";

std::string thousandBytes() {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
  return data;
}

// Headers other than Date, which is the only one allowed to differ between
// two replies to the same request.
std::vector<std::pair<std::string, std::string>> withoutDate(const RawReply& reply) {
  auto headers = reply.headers;
  std::erase_if(headers, [](const auto& header) { return header.first == "Date"; });
  return headers;
}

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() {
    for (const auto& [name, content] : std::initializer_list<std::pair<std::string, std::string>>{
             {"index.html", "root index"},
             {"app.js", "top app"},
             {"js/app.js", "js app"},
             {"docs/index.html", "docs index"},
             {"docs/INDEX.HTML", "upper-case index"},
             {"thousand.json", thousandBytes()},
             {"empty.json", ""},
             // Names Windows takes for a stream or a device; they exist here,
             // so only delivery's refusal keeps them from being served.
             {"data.json:secret", "SECRET"},
             {"index.html::$DATA", "SECRET"},
             {"CON", "SECRET"},
             {"nul.txt", "SECRET"},
             {"Aux.html", "SECRET"},
             {"COM1", "SECRET"},
             {"lpt9.log", "SECRET"},
             {"LPT\xC2\xB9", "SECRET"},
             {"js/conout$", "SECRET"},
             {"console.js", "served"},
             {"com10.js", "served"},
         }) {
      WebTree::setModified(tree.write(name, content), fileTime, 999999999);
    }
    WebTree::setModified(tree.web() / "js", fileTime);
  }

  std::optional<RawReply> send(std::string_view method, std::string_view target, std::string_view headers = {}) {
    return site.fetch(request(method, target, headers));
  }

  WebTree tree;
  testing::DirectSite site{tree.webRoot()};
};

// Delivery's error replies drop the caching header and the validator.
void expectDeliveryError(const RawReply& reply, int status, std::string_view text) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.body, std::string(text) + "\n");
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(reply.hasHeader("Cache-Control"));
  EXPECT_FALSE(reply.hasHeader("Last-Modified"));
  EXPECT_FALSE(reply.hasHeader("Accept-Ranges"));
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(text.size() + 1));
}

TEST_F(DeliveryTest, IndexPathRedirectsToItsFolder) {
  struct Case {
    const char* target;
    int status;
    const char* location;  // nullptr: none
    std::string_view body;
  };
  const Case cases[] = {
      {"/index.html", 301, "./", ""},
      {"/index.html?v=2", 301, "./?v=2", ""},
      {"/index.html?", 301, "./", ""},
      {"/index.html?a=1&b=%2F", 301, "./?a=1&b=%2F", ""},
      {"/docs/index.html", 301, "./", ""},
      {"/docs%2Findex.html", 301, "./", ""},
      {"/%69ndex.html", 301, "./", ""},
      // Exact case only, and a backslash is not the "/" the rule asks for.
      {"/docs/INDEX.HTML", 200, nullptr, "upper-case index"},
      {"/INDEX.HTML", 404, nullptr, "404 page not found\n"},
      {"/docs%5Cindex.html", 200, nullptr, "docs index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = get(site, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Location"), c.location ? std::optional<std::string>(c.location) : std::nullopt);
    EXPECT_EQ(reply->body, c.body);
    if (c.status == 301) {
      // The site's headers stay; nothing about the file is told.
      EXPECT_EQ(reply->header("Cache-Control"), "no-store");
      EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_FALSE(reply->hasHeader("Last-Modified"));
      EXPECT_EQ(reply->header("Content-Length"), "0");
    }
  }
}

TEST_F(DeliveryTest, DotDotElementIsRefusedOnceTheTargetExists) {
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/js/..%2Fapp.js", 400},         // maps to app.js, which exists
      {"/js/..%5Capp.js", 400},
      {"/js/%2E%2E/app.js", 400},
      {"/%2e%2e", 400},                 // cleans to the root, whose index exists
      {"/js/..%2Findex.html", 400},     // before the index redirect
      {"/js/..%2Fmissing.js", 404},     // the site's 404 comes first
      {"/js/...%2Fapp.js", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = get(site, c.target);
    ASSERT_TRUE(reply);
    if (c.status == 400)
      expectDeliveryError(*reply, 400, "invalid URL path");
    else
      expectDeliveryError(*reply, 404, "404 page not found");
  }
}

TEST_F(DeliveryTest, StreamAndDeviceNamesAreNotFound) {
  for (const char* target : {"/data.json:secret", "/data.json%3Asecret", "/index.html::$DATA", "/index.html%3A%3A$DATA",
                             "/CON", "/nul.txt", "/Aux.html", "/COM1", "/lpt9.log", "/LPT%C2%B9", "/js/conout$",
                             "/app.js:x", "/con", "/nul"}) {
    SCOPED_TRACE(target);
    auto reply = get(site, target);
    ASSERT_TRUE(reply);
    expectDeliveryError(*reply, 404, "404 page not found");
  }
  // Names that only begin like a device are plain names.
  for (const char* target : {"/console.js", "/com10.js"}) {
    SCOPED_TRACE(target);
    auto reply = get(site, target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "served");
  }
}

// "bytes=0-0,2-2,...": count disjoint one-byte ranges.
std::string disjointRanges(std::size_t count) {
  std::string header = "bytes=";
  for (std::size_t i = 0; i < count; ++i) header += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  return header;
}

TEST_F(DeliveryTest, RangesOnAThousandByteFile) {
  const std::string data = thousandBytes();
  struct Case {
    std::string range;
    int status;
    const char* contentRange;  // nullptr: none
    std::size_t first;
    std::size_t length;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes= 10-19 ", 206, "bytes 10-19/1000", 10, 10},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-999,0-999", 200, nullptr, 0, 1000},
      // Ranges that overlap or touch go as one.
      {"bytes=0-1,2-3,1-2", 206, "bytes 0-3/1000", 0, 4},
      {"bytes=-100,900-949", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=", 200, nullptr, 0, 1000},
      {"bytes=,,", 200, nullptr, 0, 1000},
      // More ranges than any client asks for: the whole file.
      {disjointRanges(maxRangeCount + 1), 200, nullptr, 0, 1000},
      {"bytes=1000-,5-9", 206, "bytes 5-9/1000", 5, 5},
      {"bytes=0-9223372036854775807", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-9223372036854775807", 206, "bytes 0-999/1000", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto reply = get(site, "/thousand.json", "Range: " + c.range + "\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
    EXPECT_EQ(reply->header("Content-Length"), std::to_string(c.length));
    EXPECT_EQ(reply->body, data.substr(c.first, c.length));
    EXPECT_EQ(reply->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply->header("Content-Type"), jsonType);
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_EQ(reply->header("Last-Modified"), fileDate);
  }
}

TEST_F(DeliveryTest, UnusableRangesGet416) {
  struct Case {
    std::string range;
    std::string_view text;
    const char* contentRange;
  };
  const Case cases[] = {
      {"bytes=1000-", "invalid range: failed to overlap", "bytes */1000"},
      {"bytes=1000-1001, 5000-", "invalid range: failed to overlap", "bytes */1000"},
      {"items=0-1", "invalid range", nullptr},
      {"Bytes=0-1", "invalid range", nullptr},
      {"bytes=5", "invalid range", nullptr},
      {"bytes=9-5", "invalid range", nullptr},
      {"bytes=x-5", "invalid range", nullptr},
      {"bytes=0-1,oops", "invalid range", nullptr},
      {"bytes=--5", "invalid range", nullptr},
      {"bytes=0-99999999999999999999", "invalid range", nullptr},
      {"bytes=-1-2", "invalid range", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto reply = get(site, "/thousand.json", "Range: " + c.range + "\r\n");
    ASSERT_TRUE(reply);
    expectDeliveryError(*reply, 416, c.text);
    EXPECT_EQ(reply->header("Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
  }
}

TEST_F(DeliveryTest, EmptyFileIgnoresItsRanges) {
  for (const char* range : {"bytes=0-", "bytes=0-0", "bytes=5-"}) {
    SCOPED_TRACE(range);
    auto reply = get(site, "/empty.json", std::string("Range: ") + range + "\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Length"), "0");
    EXPECT_FALSE(reply->hasHeader("Content-Range"));
    EXPECT_EQ(reply->body, "");
  }
}

// The boundary of a multipart/byteranges reply; empty when it is not one.
std::string boundaryOf(const RawReply& reply) {
  const std::string type = reply.header("Content-Type").value_or("");
  std::smatch match;
  if (!std::regex_match(type, match, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})"))) return {};
  return match[1];
}

// A multipart/byteranges body written out by hand, so that every delimiter,
// part header and CRLF is checked where it stands.
std::string multipartBody(const std::string& boundary, const std::vector<std::pair<std::size_t, std::size_t>>& parts,
                          const std::string& data, std::string_view type) {
  std::string expected;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto [first, last] = parts[i];
    if (i > 0) expected += "\r\n";
    expected += "--" + boundary + "\r\n";
    expected += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(data.size()) + "\r\n";
    expected += "Content-Type: " + std::string(type) + "\r\n\r\n";
    expected += data.substr(first, last - first + 1);
  }
  expected += "\r\n--" + boundary + "--\r\n";
  return expected;
}

TEST_F(DeliveryTest, SeveralRangesComeAsAMultipartBody) {
  const std::string data = thousandBytes();
  struct Case {
    std::string range;
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // first, last
  };
  const Case cases[] = {
      {"bytes=0-1,5-6", {{0, 1}, {5, 6}}},
      // Kept in the order asked; overlapping ones coalesced where the first stood.
      {"bytes=500-599, 0-9, 5-14,-3", {{500, 599}, {0, 14}, {997, 999}}},
      {"bytes=0-0,999-", {{0, 0}, {999, 999}}},
  };
  std::set<std::string> boundaries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto reply = get(site, "/thousand.json", "Range: " + c.range + "\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 206);
    EXPECT_FALSE(reply->hasHeader("Content-Range"));
    EXPECT_EQ(reply->header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_EQ(reply->header("Content-Length"), std::to_string(reply->body.size()));
    const std::string boundary = boundaryOf(*reply);
    ASSERT_FALSE(boundary.empty());
    boundaries.insert(boundary);

    EXPECT_EQ(reply->body, multipartBody(boundary, c.parts, data, jsonType));

    // HEAD tells the same length without sending it.
    auto head = send("HEAD", "/thousand.json", "Range: " + c.range + "\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->header("Content-Length"), reply->header("Content-Length"));
  }
  EXPECT_EQ(boundaries.size(), std::size(cases));
}

// Parts too long to read in leave part by part, their heads made as they go;
// a real connection sends them.
TEST_F(DeliveryTest, MultipartSentPartByPartFromDisk) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 251);
  tree.write("parts.json", data);
  TestServer server{tree.webRoot(), 1};
  const std::vector<std::pair<std::size_t, std::size_t>> parts = {
      {200000, 289999}, {0, 39999}, {50000, 50000}, {299995, 299999}};
  // Two overlapping pairs, coalesced into the parts above.
  auto reply = get(server.port(), "/parts.json",
                   "Range: bytes=200000-250000,250001-289999,0-39999,50000-50000,50000-50000,-5\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 206);
  const std::string boundary = boundaryOf(*reply);
  ASSERT_FALSE(boundary.empty());
  EXPECT_EQ(reply->header("Content-Length"), std::to_string(reply->body.size()));
  EXPECT_EQ(reply->body, multipartBody(boundary, parts, data, jsonType));
}

TEST_F(DeliveryTest, ConditionalRequestsFollowTheirOrder) {
  struct Case {
    const char* name;
    std::string_view method;
    std::string headers;
    int status;
  };
  auto line = [](std::string_view name, std::string_view value) {
    return std::string(name) + ": " + std::string(value) + "\r\n";
  };
  const Case cases[] = {
      {"modified since: equal", "GET", line("If-Modified-Since", fileDate), 304},
      {"modified since: RFC 850", "GET", line("If-Modified-Since", fileDateRfc850), 304},
      {"modified since: asctime", "GET", line("If-Modified-Since", fileDateAsctime), 304},
      {"modified since: HEAD", "HEAD", line("If-Modified-Since", fileDate), 304},
      {"modified since: a second earlier", "GET", line("If-Modified-Since", secondEarlier), 200},
      {"modified since: unreadable", "GET", line("If-Modified-Since", "yesterday"), 200},
      {"modified since: POST", "POST", line("If-Modified-Since", fileDate), 200},
      {"none match tag beats modified since", "GET",
       line("If-Modified-Since", fileDate) + line("If-None-Match", "\"abc\""), 200},
      {"none match star: GET", "GET", line("If-None-Match", "*"), 304},
      {"none match star: HEAD", "HEAD", line("If-None-Match", "*"), 304},
      {"none match star: POST", "POST", line("If-None-Match", "*"), 412},
      {"none match star after a tag", "GET", line("If-None-Match", "\"a\", W/\"b\", *"), 304},
      {"match tag", "GET", line("If-Match", "\"abc\""), 412},
      {"match star", "GET", line("If-Match", "*"), 200},
      {"match star after a tag", "GET", line("If-Match", "\"a\" , *"), 200},
      {"match malformed", "GET", line("If-Match", "abc, *"), 412},
      {"unmodified since: a day earlier", "GET", line("If-Unmodified-Since", dayEarlier), 412},
      {"unmodified since: RFC 850", "GET", line("If-Unmodified-Since", dayEarlierRfc850), 412},
      {"unmodified since: asctime", "POST", line("If-Unmodified-Since", dayEarlierAsctime), 412},
      {"unmodified since: equal", "GET", line("If-Unmodified-Since", fileDate), 200},
      {"unmodified since: unreadable", "GET", line("If-Unmodified-Since", "Sat, 12 Sep 2020"), 200},
      {"match star overrides unmodified since", "GET",
       line("If-Match", "*") + line("If-Unmodified-Since", dayEarlier), 200},
      {"match fails before none match", "GET", line("If-Match", "\"x\"") + line("If-None-Match", "*"), 412},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = send(c.method, "/thousand.json", c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Last-Modified"), fileDate);
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
    if (c.status == 304) {
      EXPECT_FALSE(reply->hasHeader("Content-Type"));
      EXPECT_FALSE(reply->hasHeader("Content-Length"));
    } else if (c.status == 412) {
      EXPECT_EQ(reply->header("Content-Type"), jsonType);
      EXPECT_EQ(reply->body, "");
    } else if (c.method != "HEAD") {
      EXPECT_EQ(reply->body.size(), 1000u);
    }
  }
}

TEST_F(DeliveryTest, NotModifiedAndFailedRepliesCarryNoBody) {
  // Both on one connection: if either sent a body, the next reply would be
  // read out of it.
  TestServer server{tree.webRoot()};
  RawConnection connection(server.port());
  connection.send(request("GET", "/thousand.json", "If-None-Match: *\r\n") +
                  request("POST", "/thousand.json", "If-None-Match: *\r\n") +
                  request("GET", "/app.js"));
  auto notModified = connection.readReply();
  auto failed = connection.readReply();
  auto next = connection.readReply();
  ASSERT_TRUE(notModified && failed && next);
  EXPECT_EQ(notModified->status, 304);
  EXPECT_EQ(failed->status, 412);
  EXPECT_EQ(failed->header("Content-Length"), "0");
  EXPECT_EQ(next->body, "top app");
}

TEST_F(DeliveryTest, IfRangeDecidesBetweenPartAndWhole) {
  struct Case {
    const char* name;
    std::string_view method;
    std::string ifRange;
    int status;
  };
  const Case cases[] = {
      {"entity tag", "GET", "\"abc\"", 200},
      {"weak entity tag", "GET", "W/\"abc\"", 200},
      {"equal date", "GET", std::string(fileDate), 206},
      {"equal date as RFC 850", "GET", std::string(fileDateRfc850), 206},
      {"equal date as asctime", "HEAD", std::string(fileDateAsctime), 206},
      {"a day earlier", "GET", std::string(dayEarlier), 200},
      {"unreadable date", "GET", "Sun, 13 Sep 2020", 200},
      {"not consulted for POST", "POST", "\"abc\"", 206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = send(c.method, "/thousand.json", "Range: bytes=10-19\r\nIf-Range: " + c.ifRange + "\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("Content-Length"), c.status == 206 ? "10" : "1000");
    if (c.method != "HEAD") {
      EXPECT_EQ(reply->body, thousandBytes().substr(c.status == 206 ? 10 : 0, c.status == 206 ? 10 : 1000));
    }
  }
}

TEST_F(DeliveryTest, FileAtTheEpochHasNoValidator) {
  WebTree::setModified(tree.web() / "thousand.json", 0);
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"", 200},
      {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200},
      {"If-Modified-Since: Sun, 13 Sep 2020 12:26:40 GMT\r\n", 200},
      {"If-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200},
      {"If-Unmodified-Since: Wed, 31 Dec 1969 00:00:00 GMT\r\n", 200},
      // Tag conditions do not depend on the file time.
      {"If-None-Match: *\r\n", 304},
      {"If-Match: \"a\"\r\n", 412},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    auto reply = get(site, "/thousand.json", c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_FALSE(reply->hasHeader("Last-Modified"));
  }
  // Without a validator there is nothing for an If-Range date to match,
  // not even the epoch itself.
  auto ranged = get(site, "/thousand.json",
                    "Range: bytes=0-9\r\nIf-Range: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);

  // A file just after the epoch still has one.
  WebTree::setModified(tree.web() / "thousand.json", 0, 1);
  auto justAfter = get(site, "/thousand.json");
  ASSERT_TRUE(justAfter);
  EXPECT_EQ(justAfter->header("Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST_F(DeliveryTest, HeadTellsWhatGetWouldSend) {
  for (const auto& [target, headers] : std::initializer_list<std::pair<const char*, const char*>>{
           {"/thousand.json", ""},
           {"/thousand.json", "Range: bytes=0-99\r\n"},
           {"/thousand.json", "Range: bytes=1000-\r\n"},
           {"/empty.json", ""},
           {"/missing", ""},
           {"/js/..%2Fapp.js", ""},
       }) {
    SCOPED_TRACE(std::string(target) + " " + headers);
    auto whole = send("GET", target, headers);
    auto head = send("HEAD", target, headers);
    ASSERT_TRUE(whole && head);
    EXPECT_EQ(head->status, whole->status);
    EXPECT_EQ(withoutDate(*head), withoutDate(*whole));
  }
  // Nothing follows the head on the wire: the next reply starts right after.
  TestServer server{tree.webRoot()};
  RawConnection connection(server.port());
  connection.send(request("HEAD", "/thousand.json") + request("GET", "/app.js"));
  auto head = connection.readReply(true);
  auto next = connection.readReply();
  ASSERT_TRUE(head && next);
  EXPECT_EQ(head->header("Content-Length"), "1000");
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "top app");
}

TEST_F(DeliveryTest, OtherMethodsAreServedLikeGet) {
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
    SCOPED_TRACE(method);
    auto reply = site.fetch(request(method, "/thousand.json", "Content-Length: 5\r\n") + "hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, thousandBytes());
    EXPECT_EQ(reply->header("Content-Type"), jsonType);
  }
}

TEST_F(DeliveryTest, UnreadableFileIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto path = tree.write("locked.json", "locked");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto reply = get(site, "/locked.json");
  ASSERT_TRUE(reply);
  expectDeliveryError(*reply, 403, "403 Forbidden");
}

// A socket file has a status but cannot be opened: neither missing nor
// forbidden, so the catch-all 500.
TEST_F(DeliveryTest, FileThatCannotBeOpenedOtherwiseIs500) {
  const std::string path = (tree.web() / "socket.js").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto reply = get(site, "/socket.js");
  ::close(fd);
  ASSERT_TRUE(reply);
  expectDeliveryError(*reply, 500, "500 Internal Server Error");
}

}  // namespace
}  // namespace lumvera
