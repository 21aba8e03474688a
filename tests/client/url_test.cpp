#include "client/url.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

TEST(ResolveReference, FollowsTheExamplesOfRfc3986) {
  // RFC 3986 sections 5.4.1 and 5.4.2, with their base.
  const auto base = parseUriReference("http://a/b/c/d;p?q");
  struct Case { std::string_view reference; std::string_view want; };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
      {"HTTPS://other:1/x/../y", "HTTPS://other:1/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(recomposeUri(resolveReference(base, parseUriReference(c.reference))), c.want);
  }
}

TEST(ResolveReference, KeepsEmptyAndAbsentApart) {
  struct Case { std::string_view base; std::string_view reference; std::string_view want; };
  const Case cases[] = {
      {"http://a", "g", "http://a/g"},          // base without a path
      {"http://a/b?q", "?", "http://a/b?"},     // empty query replaces the base's
      {"http://a/b?q", "#", "http://a/b?q#"},
      {"http://a/b/", "//h:9", "http://h:9"},
      {"http://a/__lumvera", "/chain/1", "http://a/chain/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.reference));
    EXPECT_EQ(recomposeUri(resolveReference(parseUriReference(c.base), parseUriReference(c.reference))),
              c.want);
  }
}

TEST(RemoveDotSegments, HandlesRelativeAndAbsolutePaths) {
  struct Case { std::string_view path; std::string_view want; };
  const Case cases[] = {
      {"/a/b/c/./../../g", "/a/g"},  // RFC 3986 section 5.2.4
      {"mid/content=5/../6", "mid/6"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"../../x", "x"},
      {"//a/./b", "//a/b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(removeDotSegments(c.path), c.want);
  }
}

TEST(ParseHttpUrl, TakesHostPortAndTarget) {
  struct Case { std::string_view url; std::string_view host; std::uint16_t port; std::string_view hostHeader; std::string_view target; };
  const Case cases[] = {
      {"http://127.0.0.1:18767/__lumvera", "127.0.0.1", 18767, "127.0.0.1:18767", "/__lumvera"},
      {"HTTP://Example.com", "Example.com", 80, "Example.com", "/"},
      {"http://h:/p?", "h", 80, "h", "/p?"},
      {"http://user:pw@h:8080/p?q=1#frag", "h", 8080, "h:8080", "/p?q=1"},
      {"http://[::1]:99/x", "::1", 99, "[::1]:99", "/x"},
      {"http://[::1]", "::1", 80, "[::1]", "/"},
      // Bytes a request line cannot carry are escaped; escapes already there stay.
      {"http://h/a b/\xC3\xA9?x y\"", "h", 80, "h", "/a%20b/%C3%A9?x%20y%22"},
      {"http://h/%zz%41", "h", 80, "h", "/%zz%41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parseHttpUrl(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->hostHeader, c.hostHeader);
    EXPECT_EQ(url->target, c.target);
  }
}

TEST(ParseHttpUrl, RefusesWhatCannotBeRequested) {
  const std::string_view cases[] = {
      "https://h/", "ftp://h/", "/relative", "http:/p", "http://", "http://:80/",
      "http://h:65536/", "http://h:8a/", "http://h:-1/", "http://[::1/", "http://[::1]x/",
      "http://[zz]/", "http://h\r\nX: y/", "http://a b/",
  };
  for (auto url : cases) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parseHttpUrl(url));
  }
}

}  // namespace
}  // namespace lumvera
