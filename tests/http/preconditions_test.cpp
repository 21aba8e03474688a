#include "http/preconditions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumvera {
namespace {

// The file time used throughout, and the same instant in each date form.
constexpr std::int64_t fileTime = 784111777;
constexpr std::string_view fileDate = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view fileDateRfc850 = "Sunday, 06-Nov-94 08:49:37 GMT";
constexpr std::string_view fileDateAsctime = "Sun Nov  6 08:49:37 1994";
constexpr std::string_view secondEarlier = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view dayEarlier = "Sat, 05 Nov 1994 08:49:37 GMT";
constexpr std::string_view dayLater = "Mon, 07 Nov 1994 08:49:37 GMT";

using enum PreconditionOutcome;

struct PreconditionCase {
  std::string_view name;
  std::string_view method;
  PreconditionHeaders headers;
  PreconditionOutcome want;
  std::optional<std::int64_t> modified = fileTime;
};

void expectOutcomes(std::initializer_list<PreconditionCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluatePreconditions(c.method, c.headers, c.modified), c.want);
  }
}

TEST(EvaluatePreconditions, FollowsTheOrderOfChecks) {
  expectOutcomes({
      {"no conditions", "GET", {}, proceed},
      {"If-Modified-Since equal", "GET", {.ifModifiedSince = fileDate}, notModified},
      {"If-Modified-Since later", "HEAD", {.ifModifiedSince = dayLater}, notModified},
      {"If-Modified-Since a second earlier", "GET", {.ifModifiedSince = secondEarlier}, proceed},
      {"If-Modified-Since, RFC 850", "GET", {.ifModifiedSince = fileDateRfc850}, notModified},
      {"If-Modified-Since, asctime", "GET", {.ifModifiedSince = fileDateAsctime}, notModified},
      {"If-Modified-Since on POST", "POST", {.ifModifiedSince = fileDate}, proceed},
      {"If-Modified-Since with white space", "GET", {.ifModifiedSince = " \tSun, 06 Nov 1994 08:49:37 GMT "}, notModified},
      {"If-None-Match tag overrides If-Modified-Since", "GET",
       {.ifNoneMatch = "\"abc\"", .ifModifiedSince = fileDate}, proceed},
      {"If-None-Match * on GET", "GET", {.ifNoneMatch = "*"}, notModified},
      {"If-None-Match * on HEAD", "HEAD", {.ifNoneMatch = "*"}, notModified},
      {"If-None-Match * on POST", "POST", {.ifNoneMatch = "*"}, preconditionFailed},
      {"If-None-Match * after tags", "GET", {.ifNoneMatch = "\"a\", W/\"b\" ,*"}, notModified},
      {"If-None-Match malformed before *", "GET", {.ifNoneMatch = "abc, *"}, proceed},
      {"If-Match tag", "GET", {.ifMatch = "\"abc\""}, preconditionFailed},
      {"If-Match *", "GET", {.ifMatch = "*"}, proceed},
      {"If-Match tags then *", "PUT", {.ifMatch = "W/\"x\",\"y\", *"}, proceed},
      {"If-Match overrides If-Unmodified-Since", "GET",
       {.ifMatch = "*", .ifUnmodifiedSince = dayEarlier}, proceed},
      {"If-Match passes, If-None-Match * still applies", "GET",
       {.ifMatch = "*", .ifNoneMatch = "*"}, notModified},
      {"If-Unmodified-Since a day before", "GET", {.ifUnmodifiedSince = dayEarlier}, preconditionFailed},
      {"If-Unmodified-Since a second before, asctime", "GET",
       {.ifUnmodifiedSince = "Sun Nov  6 08:49:36 1994"}, preconditionFailed},
      {"If-Unmodified-Since equal", "POST", {.ifUnmodifiedSince = fileDate}, proceed},
      {"If-Unmodified-Since before, then If-Modified-Since", "GET",
       {.ifUnmodifiedSince = dayEarlier, .ifModifiedSince = fileDate}, preconditionFailed},
  });
}

TEST(EvaluatePreconditions, ReadsEntityTagListsStrictly) {
  // If-Match fails unless reading reaches "*"; If-None-Match goes on unless it does.
  struct Case {
    std::string_view list;
    bool reachesWildcard;
  };
  const Case cases[] = {
      {"*", true},
      {" , ,*", true},
      {"\"\",*", true},
      {"\"a\"\"b\"*", true},
      {"\"a!#~\x80\xff\", *", true},
      {"*garbage", true},
      {",", false},
      {"\"a\", \"b\"", false},
      {"W/\"a\"", false},
      {"w/\"a\", *", false},
      {"W/ \"a\", *", false},
      {"\"a b\", *", false},
      {"\"a\x7f\", *", false},
      {"\"unterminated, *", false},
      {"a, *", false},
      {"\"a\";*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(evaluatePreconditions("GET", {.ifMatch = c.list}, fileTime),
              c.reachesWildcard ? proceed : preconditionFailed);
    EXPECT_EQ(evaluatePreconditions("GET", {.ifNoneMatch = c.list}, fileTime),
              c.reachesWildcard ? notModified : proceed);
  }
}

TEST(EvaluatePreconditions, TreatsUnusableDatesAsAbsent) {
  expectOutcomes({
      {"unreadable If-Modified-Since", "GET", {.ifModifiedSince = "yesterday"}, proceed},
      {"unreadable If-Unmodified-Since", "GET", {.ifUnmodifiedSince = "0"}, proceed},
      {"blank If-Match", "GET", {.ifMatch = " \t"}, proceed},
      {"blank If-None-Match lets If-Modified-Since through", "GET",
       {.ifNoneMatch = " ", .ifModifiedSince = fileDate}, notModified},
      {"no file time: If-Modified-Since", "GET", {.ifModifiedSince = fileDate}, proceed, std::nullopt},
      {"no file time: If-Unmodified-Since", "GET", {.ifUnmodifiedSince = dayEarlier}, proceed,
       std::nullopt},
      {"no file time: If-None-Match *", "GET", {.ifNoneMatch = "*"}, notModified, std::nullopt},
      {"no file time: If-Match tag", "GET", {.ifMatch = "\"a\""}, preconditionFailed, std::nullopt},
  });
}

TEST(RangeApplies, ChecksIfRangeAgainstTheFileTime) {
  struct Case {
    std::string_view name;
    std::string_view method;
    PreconditionHeaders headers;
    bool want;
    std::optional<std::int64_t> modified = fileTime;
  };
  const Case cases[] = {
      {"no Range", "GET", {.ifRange = fileDate}, false},
      {"no If-Range", "GET", {.hasRange = true}, true},
      {"If-Range equal date", "GET", {.ifRange = fileDate, .hasRange = true}, true},
      {"If-Range equal, RFC 850", "HEAD", {.ifRange = fileDateRfc850, .hasRange = true}, true},
      {"If-Range equal, asctime", "GET", {.ifRange = fileDateAsctime, .hasRange = true}, true},
      {"If-Range earlier date", "GET", {.ifRange = secondEarlier, .hasRange = true}, false},
      {"If-Range later date", "GET", {.ifRange = dayLater, .hasRange = true}, false},
      {"If-Range entity tag", "GET", {.ifRange = "\"abc\"", .hasRange = true}, false},
      {"If-Range weak tag", "GET", {.ifRange = "W/\"abc\"", .hasRange = true}, false},
      {"If-Range unreadable", "GET", {.ifRange = "soon", .hasRange = true}, false},
      {"If-Range blank", "GET", {.ifRange = " ", .hasRange = true}, true},
      {"If-Range without file time", "GET", {.ifRange = fileDate, .hasRange = true}, false,
       std::nullopt},
      {"If-Range not consulted for POST", "POST", {.ifRange = "\"abc\"", .hasRange = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rangeApplies(c.method, c.headers, c.modified), c.want);
  }
}

}  // namespace
}  // namespace lumvera
