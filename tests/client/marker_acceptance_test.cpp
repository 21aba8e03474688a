#include "client/marker_acceptance.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

TEST(TrimUnicodeWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  const std::string_view whiteSpace[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  for (auto space : whiteSpace) {
    SCOPED_TRACE(::testing::PrintToString(space));
    std::string text = std::string(space) + "a" + std::string(space) + "b" + std::string(space);
    EXPECT_EQ(trimUnicodeWhiteSpace(text), "a" + std::string(space) + "b");
  }
}

TEST(TrimUnicodeWhiteSpace, StopsAtAnythingElse) {
  struct Case { std::string_view text; std::string_view want; };
  const Case cases[] = {
      {"", ""},
      {" \r\n\t\xE3\x80\x80\xC2\xA0 ", ""},
      {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // U+200B zero width space
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                       // U+FEFF byte order mark
      {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},                       // U+180E
      {" \xA0 a \x85 ", "\xA0 a \x85"},                               // lone continuation bytes
      {"\xC0\xA0" "a", "\xC0\xA0" "a"},                               // overlong U+0020
      {"\xE0\x82\xA0" "a", "\xE0\x82\xA0" "a"},                       // overlong U+00A0
      {"a\xC2\xA0\xA0", "a\xC2\xA0\xA0"},                             // no-break space then a stray byte
      {"a\xE3\x80", "a\xE3\x80"},                                     // cut ideographic space
      {"\xF0\x9F" "\xE2\x80\x80", "\xF0\x9F"},                       // whole character after broken bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(trimUnicodeWhiteSpace(c.text), c.want);
  }
}

TEST(IsMarkerReply, AcceptsOnlyStatus200AndTheExactText) {
  struct Case { int status; std::string_view body; bool want; };
  const Case cases[] = {
      {200, "lumvera-running", true},
      {200, "lumvera-running\n", true},
      {200, "\r\n\t lumvera-running \t\r\n", true},
      {200, "\xE3\x80\x80lumvera-running\xE3\x80\x80", true},
      {200, "\xC2\xA0lumvera-running\xC2\xA0", true},
      {200, "LUMVERA-RUNNING", false},
      {200, "Lumvera-running", false},
      {200, "lumvera-running.", false},
      {200, "lumvera -running", false},
      {200, "\xEF\xBB\xBFlumvera-running", false},
      {200, "\xE2\x80\x8Blumvera-running", false},
      {200, "\xA0lumvera-running", false},
      {200, "lumvera-runnin", false},
      {200, "", false},
      {201, "lumvera-running", false},
      {204, "lumvera-running", false},
      {404, "lumvera-running", false},
      {500, "lumvera-running", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body));
    SCOPED_TRACE(c.status);
    EXPECT_EQ(isMarkerReply(c.status, c.body), c.want);
  }
}

// The rule checked as the body streams by, cut anywhere, says what it says
// of the whole body, on the rule's own cases and the trim's.
TEST(MarkerBodyCheck, AgreesWithTheWholeBodyAtEveryCut) {
  const std::string_view bodies[] = {
      "lumvera-running", "lumvera-running\n", "\r\n\t lumvera-running \t\r\n",
      "\xE3\x80\x80lumvera-running\xE3\x80\x80", "\xC2\xA0lumvera-running\xC2\xA0", "\xE2\x80\xA9lumvera-running\xC2\x85",
      "LUMVERA-RUNNING", "lumvera-running.", "lumvera -running", "\xEF\xBB\xBFlumvera-running",
      "\xE2\x80\x8Blumvera-running", "\xA0lumvera-running", "lumvera-runnin", "", " ", "l",
      "lumvera-running\xE3\x80", "lumvera-running\xC2\xA0\xA0", "\xE3\x80lumvera-running",
      "lumvera-runninglumvera-running", "lumvera-running x", "\xC0\xA0lumvera-running",
  };
  for (const std::string_view body : bodies) {
    SCOPED_TRACE(::testing::PrintToString(body));
    const bool whole = isMarkerReply(200, body);
    for (std::size_t first = 0; first <= body.size(); ++first) {
      for (std::size_t second = first; second <= body.size(); ++second) {
        MarkerBodyCheck check;
        check.take(body.substr(0, first));
        check.take(body.substr(first, second - first));
        check.take(body.substr(second));
        ASSERT_EQ(check.passes(), whole) << "cut at " << first << " and " << second;
      }
    }
  }
}

}  // namespace
}  // namespace lumvera
