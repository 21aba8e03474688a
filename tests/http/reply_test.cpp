#include "http/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumvera {
namespace {

std::vector<std::pair<std::string, std::string>> headersOf(const Reply& reply) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& header : reply.headers) headers.emplace_back(header.name, header.value);
  return headers;
}

// A short copy lives inside its string: every copy, move and regrowth of the
// header list must take the value along, not a view of where it was.
TEST(HeaderValue, KeepsItsTextThroughCopiesMovesAndRegrowth) {
  const std::string lastingText = "lasting text that outlives the reply";
  std::string shortText = "short";
  std::string longText(100, 'x');
  Reply reply;
  reply.addHeader("A", HeaderValue::lasting(lastingText));
  reply.addHeader("B", std::string_view(shortText));
  reply.addHeader("C", longText);
  reply.addHeader("D", std::string());
  shortText.assign("changed");
  longText.assign("changed");
  // Regrowth moves every value; the copy and the move of the reply follow.
  constexpr std::string_view moreNames = "EFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t i = 0; i < moreNames.size(); ++i) reply.addHeader(moreNames.substr(i, 1), "v");
  std::vector<ReplyHeader> copied = reply.headers;
  std::vector<ReplyHeader> moved = std::move(reply.headers);
  for (const std::vector<ReplyHeader>* each : {&copied, &moved}) {
    ASSERT_EQ(each->size(), 26u);
    EXPECT_EQ((*each)[0].value.view(), lastingText);
    EXPECT_EQ((*each)[0].value.view().data(), lastingText.data());  // no copy made
    EXPECT_EQ((*each)[1].value.view(), "short");
    EXPECT_EQ((*each)[2].value.view(), std::string(100, 'x'));
    EXPECT_EQ((*each)[3].value.view(), "");
  }
  HeaderValue assigned = HeaderValue::lasting(lastingText);
  assigned = copied[1].value;
  copied.clear();
  EXPECT_EQ(assigned.view(), "short");
}

TEST(Reply, SetHeaderReplacesOrInsertsInNameOrder) {
  Reply reply;
  reply.addHeader("Cache-Control", HeaderValue::lasting(noStore));
  reply.addHeader("X-Content-Type-Options", HeaderValue::lasting(noSniff));
  reply.setHeader("Location", std::string("/a?b"));
  reply.setHeader("Accept-Ranges", "bytes");
  reply.setHeader("Cache-Control", "no-cache");
  EXPECT_EQ(headersOf(reply), (std::vector<std::pair<std::string, std::string>>{{"Accept-Ranges", "bytes"},
                                                                                 {"Cache-Control", "no-cache"},
                                                                                 {"Location", "/a?b"},
                                                                                 {"X-Content-Type-Options", "nosniff"}}));
  ASSERT_NE(reply.findHeader("Location"), nullptr);
  EXPECT_EQ(reply.findHeader("Location")->view(), "/a?b");
  EXPECT_EQ(reply.findHeader("Etag"), nullptr);
}

}  // namespace
}  // namespace lumvera
