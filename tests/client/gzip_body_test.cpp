/*
 * Checks GzipDecoder, which inflates gzip input fed in pieces and appends the text to a caller's
 * string until its byte limit. It covers splits at every offset, several members back to back,
 * trailing garbage, input that is not gzip, cut-short and corrupted members, and a highly
 * compressible input stopped at the limit.
 */
#include <gtest/gtest.h>

#include "client/gzip_body.h"
#include "gzip_for_tests.h"

namespace lumvera {
namespace {

TEST(GzipDecoder, InflatesInAnyPieces) {
  const std::string text = "lumvera-running, and some more text to compress";
  const std::string compressed = fixtures::gzipCompress(text);
  for (std::size_t split = 0; split <= compressed.size(); ++split) {
    SCOPED_TRACE(split);
    GzipDecoder decoder(1024);
    std::string out;
    // Even a finished member reports more, since a further member could still arrive.
    EXPECT_EQ(decoder.feed(std::string_view(compressed).substr(0, split), out),
              GzipDecoder::State::more);
    EXPECT_EQ(decoder.feed(std::string_view(compressed).substr(split), out),
              GzipDecoder::State::more);
    EXPECT_EQ(out, text);
  }
}

TEST(GzipDecoder, HandlesMembersCorruptionAndLimits) {
  using State = GzipDecoder::State;
  const std::string one = fixtures::gzipCompress("lumvera-");
  const std::string two = fixtures::gzipCompress("running");
  std::string corrupt = one;
  // XOR with 0x55 changes several bits of the middle byte, so inflation or its check fails.
  corrupt[corrupt.size() / 2] ^= 0x55;
  struct Case { std::string_view name; std::string input; std::size_t limit; State state; std::string out; };
  // The "cut short" case loses six trailer bytes but keeps all the deflate data, so the text is
  // out while the state stays more. A limit of 10 cuts "lumvera-running" to "lumvera-ru".
  const Case cases[] = {
      {"two members", one + two, 1024, State::more, "lumvera-running"},
      {"garbage after a member", one + "garbage", 1024, State::error, "lumvera-"},
      {"not gzip", "lumvera-running", 1024, State::error, ""},
      {"cut short", one.substr(0, one.size() - 6), 1024, State::more, "lumvera-"},
      {"over the limit", one + two, 10, State::limitReached, "lumvera-ru"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GzipDecoder decoder(c.limit);
    std::string out;
    EXPECT_EQ(decoder.feed(c.input, out), c.state);
    EXPECT_EQ(out, c.out);
  }
  {
    SCOPED_TRACE("corrupt data");
    GzipDecoder decoder(1024);
    std::string out;
    EXPECT_EQ(decoder.feed(corrupt, out), State::error);
  }
}

TEST(GzipDecoder, StopsABombAtTheLimit) {
  // The input is small but inflates to 64 MiB, so the test shows inflation halts at the 1 MiB
  // limit.
  const std::string compressed = fixtures::gzipCompress(std::string(64 * 1024 * 1024, '\0'));
  GzipDecoder decoder(1024 * 1024);
  std::string out;
  EXPECT_EQ(decoder.feed(compressed, out), GzipDecoder::State::limitReached);
  EXPECT_EQ(out.size(), 1024u * 1024u);
}

}  // namespace
}  // namespace lumvera
