// The vendor's two settings, read from the reply bytes: cross-origin
// isolation adds its three headers to every reply but the marker's, and
// revalidation trades no-store for no-cache and a tag that follows every
// change of the file. The default build's bytes stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "launcher/launcher_routes.h"
#include "site/site_fixture.h"
#include "support/test_server.h"

namespace lumvera {
namespace {

using testing::DirectSite;
using testing::RawReply;
using testing::request;
using testing::TestServer;
using testing::WebTree;

using Names = std::vector<std::string>;

constexpr std::int64_t fileTime = 1700000000;
constexpr std::string_view fileDate = "Tue, 14 Nov 2023 22:13:20 GMT";

constexpr VendorSettings defaultBuild{"18767", false, false};
constexpr VendorSettings isolatedBuild{"18767", true, false};
constexpr VendorSettings revalidatingBuild{"18767", false, true};
constexpr VendorSettings bothBuild{"18767", true, true};

// The head without its Date line, the one part two replies may differ in.
std::string headWithoutDate(const RawReply& reply) {
  return std::regex_replace(reply.head, std::regex("Date: [^\r]*\r\n"), "");
}

class VendorSettingsTest : public ::testing::Test {
 protected:
  VendorSettingsTest() {
    WebTree::setModified(tree.write("index.html", "<!doctype html>"), fileTime, 250000000);
    WebTree::setModified(tree.write("app.wasm", std::string(1000, 'w')), fileTime, 250000000);
  }

  std::optional<RawReply> fetch(const VendorSettings& settings, std::string_view text) const {
    return DirectSite(tree.webRoot(), settings).fetch(text);
  }
  std::string tagOf(const VendorSettings& settings, std::string_view target) const {
    auto reply = fetch(settings, request("GET", target));
    return reply ? reply->header("Etag").value_or("") : "";
  }

  WebTree tree;
};

// Every kind of reply the launcher gives, with the header names each build
// sends, in the order sent.
TEST_F(VendorSettingsTest, EachBuildSendsItsHeadersInNameOrder) {
  const Names isolation{"Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy", "Cross-Origin-Resource-Policy"};
  struct Case {
    const char* name;
    std::string request;
    Names defaultNames;
    Names bothNames;  // isolated and revalidating
  };
  const Case cases[] = {
      {"file",
       request("GET", "/app.wasm"),
       {"Accept-Ranges", "Cache-Control", "Content-Length", "Content-Type", "Last-Modified",
        "X-Content-Type-Options", "Date"},
       {"Accept-Ranges", "Cache-Control", "Content-Length", "Content-Type", "Cross-Origin-Embedder-Policy",
        "Cross-Origin-Opener-Policy", "Cross-Origin-Resource-Policy", "Etag", "Last-Modified",
        "X-Content-Type-Options", "Date"}},
      {"range",
       request("GET", "/app.wasm", "Range: bytes=0-9\r\n"),
       {"Accept-Ranges", "Cache-Control", "Content-Length", "Content-Range", "Content-Type", "Last-Modified",
        "X-Content-Type-Options", "Date"},
       {"Accept-Ranges", "Cache-Control", "Content-Length", "Content-Range", "Content-Type",
        "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy", "Cross-Origin-Resource-Policy", "Etag",
        "Last-Modified", "X-Content-Type-Options", "Date"}},
      {"not modified",
       request("GET", "/app.wasm", "If-Modified-Since: " + std::string(fileDate) + "\r\n"),
       {"Cache-Control", "Last-Modified", "X-Content-Type-Options", "Date"},
       {"Cache-Control", "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy",
        "Cross-Origin-Resource-Policy", "Etag", "Last-Modified", "X-Content-Type-Options", "Date"}},
      {"index redirect",
       request("GET", "/index.html"),
       {"Cache-Control", "Content-Type", "Location", "X-Content-Type-Options", "Date", "Content-Length"},
       {"Cache-Control", "Content-Type", "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy",
        "Cross-Origin-Resource-Policy", "Location", "X-Content-Type-Options", "Date", "Content-Length"}},
      {"canonical-path redirect",
       request("GET", "/a//app.wasm"),
       {"Content-Type", "Location", "Date", "Content-Length"},
       {"Content-Type", "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy",
        "Cross-Origin-Resource-Policy", "Location", "Date", "Content-Length"}},
      {"missing file",
       request("GET", "/missing.js"),
       {"Content-Type", "X-Content-Type-Options", "Date", "Content-Length"},
       {"Content-Type", "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy",
        "Cross-Origin-Resource-Policy", "X-Content-Type-Options", "Date", "Content-Length"}},
      {"unsatisfiable range",
       request("GET", "/app.wasm", "Range: bytes=5000-\r\n"),
       {"Content-Range", "Content-Type", "X-Content-Type-Options", "Date", "Content-Length"},
       {"Content-Range", "Content-Type", "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy",
        "Cross-Origin-Resource-Policy", "X-Content-Type-Options", "Date", "Content-Length"}},
      {"foreign host",
       "GET /app.wasm HTTP/1.1\r\nHost: example.com\r\n\r\n",
       {"Content-Type", "X-Content-Type-Options", "Date", "Content-Length"},
       {"Content-Type", "Cross-Origin-Embedder-Policy", "Cross-Origin-Opener-Policy",
        "Cross-Origin-Resource-Policy", "X-Content-Type-Options", "Date", "Content-Length"}},
      {"marker",
       request("GET", "/__lumvera"),
       {"Cache-Control", "Content-Type", "Date", "Content-Length"},
       {"Cache-Control", "Content-Type", "Date", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plain = fetch(defaultBuild, c.request);
    const auto both = fetch(bothBuild, c.request);
    ASSERT_TRUE(plain && both);
    EXPECT_EQ(plain->headerNames(), c.defaultNames);
    EXPECT_EQ(both->headerNames(), c.bothNames);
    EXPECT_EQ(both->status, plain->status);
    EXPECT_EQ(both->body, plain->body);
    // Each setting alone adds its own part and nothing else.
    const auto isolated = fetch(isolatedBuild, c.request);
    const auto revalidating = fetch(revalidatingBuild, c.request);
    ASSERT_TRUE(isolated && revalidating);
    Names withoutTag = c.bothNames;
    std::erase(withoutTag, "Etag");
    EXPECT_EQ(isolated->headerNames(), withoutTag);
    Names withoutIsolation = c.bothNames;
    std::erase_if(withoutIsolation, [&](const std::string& n) { return std::ranges::count(isolation, n) > 0; });
    EXPECT_EQ(revalidating->headerNames(), withoutIsolation);
  }
}

TEST_F(VendorSettingsTest, HeaderValuesOfEachSetting) {
  const auto both = fetch(bothBuild, request("GET", "/app.wasm"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->header("Cross-Origin-Embedder-Policy"), "require-corp");
  EXPECT_EQ(both->header("Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(both->header("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(both->header("Cache-Control"), "no-cache");
  EXPECT_TRUE(std::regex_match(*both->header("Etag"), std::regex("\"[0-9a-f.-]+\""))) << *both->header("Etag");
  // Error replies keep carrying no caching header at all.
  EXPECT_FALSE(fetch(bothBuild, request("GET", "/missing.js"))->hasHeader("Cache-Control"));
  // The isolated build's marker is the default's byte for byte.
  const auto marker = fetch(isolatedBuild, request("GET", "/__lumvera"));
  const auto plainMarker = fetch(defaultBuild, request("GET", "/__lumvera"));
  ASSERT_TRUE(marker && plainMarker);
  EXPECT_EQ(headWithoutDate(*marker), headWithoutDate(*plainMarker));
  EXPECT_EQ(marker->body, "lumvera-running");
  // The default build never sends a tag.
  EXPECT_EQ(tagOf(defaultBuild, "/app.wasm"), "");
  EXPECT_EQ(fetch(defaultBuild, request("GET", "/app.wasm"))->header("Cache-Control"), "no-store");
}

// The tag in each precondition, answered by the rules the dates follow.
TEST_F(VendorSettingsTest, PreconditionsAnswerTheTag) {
  const std::string tag = tagOf(revalidatingBuild, "/app.wasm");
  ASSERT_FALSE(tag.empty());
  const std::string weak = "W/" + tag;
  const std::string other = "\"other\"";
  // The default build sends no tag, so none ever matches there.
  struct Case {
    const char* name;
    std::string method;
    std::string headers;
    int status;
    std::size_t bodySize;
    int defaultStatus;
  };
  const Case cases[] = {
      {"If-None-Match the tag", "GET", "If-None-Match: " + tag + "\r\n", 304, 0, 200},
      {"If-None-Match weak form", "GET", "If-None-Match: " + weak + "\r\n", 304, 0, 200},
      {"If-None-Match in a list", "HEAD", "If-None-Match: " + other + ", " + tag + "\r\n", 304, 0, 200},
      {"If-None-Match another tag", "GET", "If-None-Match: " + other + "\r\n", 200, 1000, 200},
      {"If-None-Match the tag on POST", "POST", "If-None-Match: " + tag + "\r\n", 412, 0, 200},
      {"If-None-Match another tag overrides a matching date", "GET",
       "If-None-Match: " + other + "\r\nIf-Modified-Since: " + std::string(fileDate) + "\r\n", 200, 1000, 200},
      {"If-Match the tag", "GET", "If-Match: " + tag + "\r\n", 200, 1000, 412},
      {"If-Match weak form is no strong match", "GET", "If-Match: " + weak + "\r\n", 412, 0, 412},
      {"If-Match another tag", "GET", "If-Match: " + other + "\r\n", 412, 0, 412},
      {"If-Range the tag", "GET", "Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n", 206, 10, 200},
      {"If-Range weak form", "GET", "Range: bytes=0-9\r\nIf-Range: " + weak + "\r\n", 200, 1000, 200},
      {"If-Range another tag", "GET", "Range: bytes=0-9\r\nIf-Range: " + other + "\r\n", 200, 1000, 200},
      {"If-Range the tag and more", "GET", "Range: bytes=0-9\r\nIf-Range: " + tag + "x\r\n", 200, 1000, 200},
      {"If-Range the date", "GET", "Range: bytes=0-9\r\nIf-Range: " + std::string(fileDate) + "\r\n", 206, 10,
       206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = fetch(revalidatingBuild, request(c.method, "/app.wasm", c.headers));
    const auto plain = fetch(defaultBuild, request(c.method, "/app.wasm", c.headers));
    ASSERT_TRUE(reply && plain);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body.size(), c.method == "HEAD" ? 0 : c.bodySize);
    EXPECT_EQ(reply->header("Etag"), tag);
    EXPECT_EQ(plain->status, c.defaultStatus);
  }
}

// Every change the file system records gives a new tag, also one that the
// size and the one-second Last-Modified cannot tell: the browser's copy
// from before is then fetched again whole.
TEST_F(VendorSettingsTest, EveryChangeOfTheFileGivesANewTag) {
  const auto path = tree.web() / "app.wasm";
  std::set<std::string> tags{tagOf(revalidatingBuild, "/app.wasm")};
  EXPECT_EQ(tagOf(revalidatingBuild, "/app.wasm"), *tags.begin()) << "unchanged file, same tag";

  auto expectNewTag = [&](const char* change, std::string_view content) {
    SCOPED_TRACE(change);
    const std::string old = *tags.rbegin();
    const auto reply = fetch(revalidatingBuild, request("GET", "/app.wasm", "If-None-Match: " + old + "\r\n"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, content);
    EXPECT_EQ(reply->header("Last-Modified"), fileDate) << "the date alone would call it unchanged";
    EXPECT_TRUE(tags.insert(reply->header("Etag").value_or("")).second) << "tag seen before";
  };

  // The same second, another fraction.
  WebTree::setModified(path, fileTime, 750000000);
  expectNewTag("time within the same second", std::string(1000, 'w'));
  // Rewritten in place with the same size, its time set back exactly.
  WebTree::writeAt(path, std::string(1000, 'x'));
  WebTree::setModified(path, fileTime, 750000000);
  expectNewTag("rewritten, time restored", std::string(1000, 'x'));
  // Another file of the same size and time put in its place.
  const auto replacement = tree.writeOutside("replacement.wasm", std::string(1000, 'y'));
  WebTree::setModified(replacement, fileTime, 750000000);
  std::filesystem::rename(replacement, path);
  expectNewTag("replaced by another file", std::string(1000, 'y'));
}

// Over a real connection: a browser's second visit revalidates each file
// and gets 304 with no body, and a file changed since comes whole.
TEST_F(VendorSettingsTest, SecondVisitRevalidatesOnOneConnection) {
  TestServer server{launcherHandler(tree.webRoot(), bothBuild)};
  testing::RawConnection connection(server.port());
  connection.send(request("GET", "/app.wasm"));
  const auto first = connection.readReply();
  ASSERT_TRUE(first);
  const std::string tag = first->header("Etag").value_or("");
  connection.send(request("GET", "/app.wasm", "If-None-Match: " + tag + "\r\n"));
  const auto second = connection.readReply();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 304);
  EXPECT_EQ(second->body, "");
  EXPECT_LT(second->head.size(), 400u);
  tree.write("app.wasm", "changed");
  connection.send(request("GET", "/app.wasm", "If-None-Match: " + tag + "\r\n"));
  const auto third = connection.readReply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(third->body, "changed");
  EXPECT_NE(third->header("Etag"), tag);
}

TEST(SettingsLine, NamesPortAndEachSettingThatIsOn) {
  EXPECT_EQ(settingsLine({"18767", false, false}), "port 18767");
  EXPECT_EQ(settingsLine({"8080", true, false}), "port 8080, cross-origin isolated");
  EXPECT_EQ(settingsLine({"18767", false, true}), "port 18767, revalidating");
  EXPECT_EQ(settingsLine({"18767", true, true}), "port 18767, cross-origin isolated, revalidating");
}

}  // namespace
}  // namespace lumvera
