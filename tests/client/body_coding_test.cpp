/*
 * Tests the two streaming body decoders. ChunkedDecoder strips chunked transfer framing, and
 * GzipDecoder inflates gzip members up to a byte limit given at construction. Each call to feed
 * appends decoded bytes to a caller's string and returns a state: more, done, error or
 * limitReached. Most cases split the input at every offset and feed it in two calls, so the result
 * must not depend on where the bytes happen to break.
 */
#include <gtest/gtest.h>

#include "client/chunked_body.h"
#include "client/gzip_body.h"
#include "gzip_for_tests.h"

namespace lumvera {
namespace {

TEST(ChunkedDecoder, DecodesInAnyPieces) {
  using State = ChunkedDecoder::State;
  // The data field is what must have been appended by the end, even when the final state is error,
  // so bytes decoded before a fault stay in the output.
  struct Case { std::string_view encoded; std::string_view data; State state; };
  // Sixteen F digits is the largest 64-bit size and still waits for more, while the
  // seventeen-digit size overflows and is an error. Trailers are skipped, and bytes after the
  // final blank line are left unread.
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", State::done},
      {"3\r\nlum\r\nC; ext=\"v\"\r\nvera-running\r\n0\r\n\r\n", "lumvera-running", State::done},
      {"a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n", "0123456789abcdefghij", State::done},
      {"0\r\nTrailer: 1\r\nMore: 2\r\n\r\nignored", "", State::done},
      {"5\nhello\n0\n\n", "hello", State::done},
      {"05 \r\nhello\r\n000\r\n\r\n", "hello", State::done},
      {"5\r\nhel", "hel", State::more},
      {"5\r\nhello\r\n0\r\n", "hello", State::more},  // trailer section not ended
      {"FFFFFFFFFFFFFFFF\r\nab", "ab", State::more},
      {"zz\r\nhello\r\n", "", State::error},
      {"\r\nhello\r\n", "", State::error},
      {"5\r\nhelloX\r\n0\r\n\r\n", "hello", State::error},
      {"-5\r\nhello\r\n", "", State::error},
      {"10000000000000000\r\n", "", State::error},  // 2^64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    // The split runs up to the size inclusive, so both an empty first piece and an empty second
    // piece are tried.
    for (std::size_t split = 0; split <= c.encoded.size(); ++split) {
      SCOPED_TRACE(split);
      ChunkedDecoder decoder;
      std::string data;
      auto state = decoder.feed(c.encoded.substr(0, split), data);
      // The second feed only happens after more. A split whose first piece already ends in done or
      // error must therefore give the same data and state as the whole input.
      if (state == State::more) state = decoder.feed(c.encoded.substr(split), data);
      EXPECT_EQ(data, c.data);
      EXPECT_EQ(state, c.state);
    }
  }
}

TEST(ChunkedDecoder, RefusesOverlongLines) {
  ChunkedDecoder decoder;
  std::string data;
  // The size line never ends, so the decoder must give up with error rather than buffer the 5000
  // bytes waiting for a line end.
  std::string line = "5;" + std::string(5000, 'x');
  EXPECT_EQ(decoder.feed(line, data), ChunkedDecoder::State::error);
}

TEST(GzipDecoder, InflatesInAnyPieces) {
  const std::string text = "lumvera-running, and some more text to compress";
  const std::string compressed = fixtures::gzipCompress(text);
  for (std::size_t split = 0; split <= compressed.size(); ++split) {
    SCOPED_TRACE(split);
    GzipDecoder decoder(1024);
    std::string out;
    // A complete member still yields more, because another member may follow. The two-member case
    // below relies on the same rule.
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
  // Flipping bits in the middle byte damages the member so that it no longer inflates cleanly.
  corrupt[corrupt.size() / 2] ^= 0x55;
  struct Case { std::string_view name; std::string input; std::size_t limit; State state; std::string out; };
  // Dropping six bytes cuts into the eight-byte gzip trailer, so all the text comes out but the
  // stream is unfinished. With a limit of 10, output stops at "lumvera-" (8 bytes) plus "ru".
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
  // 64 MiB of zero bytes compress to a small input. Output must stop at exactly the 1 MiB limit
  // rather than grow toward 64 MiB.
  const std::string compressed = fixtures::gzipCompress(std::string(64 * 1024 * 1024, '\0'));
  GzipDecoder decoder(1024 * 1024);
  std::string out;
  EXPECT_EQ(decoder.feed(compressed, out), GzipDecoder::State::limitReached);
  EXPECT_EQ(out.size(), 1024u * 1024u);
}

}  // namespace
}  // namespace lumvera
