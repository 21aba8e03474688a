#include "http/chunked_body.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

using State = ChunkedBodyReader::State;

struct Read {
  State state;
  std::string data;
  std::size_t taken = 0;
};

// Reads in two pieces split at the given point, into a sink or none.
Read readSplit(std::string_view encoded, std::size_t split, bool keepData) {
  ChunkedBodyReader reader;
  Read result;
  std::string* sink = keepData ? &result.data : nullptr;
  result.taken = reader.read(encoded.substr(0, split), sink);
  if (reader.state() == State::more) result.taken += reader.read(encoded.substr(split), sink);
  result.state = reader.state();
  return result;
}

TEST(ChunkedBodyReader, ReadsAndSkipsAlikeInAnyPieces) {
  struct Case {
    std::string_view encoded;
    std::string_view data;
    State state;
    std::size_t taken;  // checked for done: the bytes after the body stay
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", State::done, 15},
      {"3\r\nlum\r\nC; ext=\"v\"\r\nvera-running\r\n0\r\n\r\n", "lumvera-running", State::done, 39},
      {"a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n", "0123456789abcdefghij", State::done, 35},
      {"0\r\nTrailer: 1\r\nMore: 2\r\n\r\nignored", "", State::done, 26},
      {"5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\nGET / HTTP/1.1\r\n", "helloabc", State::done, 41},
      {"5\nhello\n0\n\n", "hello", State::done, 11},
      {"05 \r\nhello\r\n000\r\n\r\n", "hello", State::done, 19},
      {"1\t;a=b\r\nx\r\n0\r\n\r\n", "x", State::done, 16},
      {"5\r\nhel", "hel", State::more, 0},
      {"5\r\nhello\r\n0\r\n", "hello", State::more, 0},  // trailer section not ended
      {"FFFFFFFFFFFFFFFF\r\nab", "ab", State::more, 0},
      {"zz\r\nhello\r\n", "", State::error, 0},
      {"\r\nhello\r\n", "", State::error, 0},
      {"5x\r\nhello\r\n0\r\n\r\n", "", State::error, 0},
      {"5;a\x01\r\nhello\r\n0\r\n\r\n", "", State::error, 0},
      {"5\r\nhelloX\r\n0\r\n\r\n", "hello", State::error, 0},
      {"5\r\nhello\r\r\n0\r\n\r\n", "hello", State::error, 0},
      {"-5\r\nhello\r\n", "", State::error, 0},
      {"10000000000000000\r\n", "", State::error, 0},  // 2^64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    for (std::size_t split = 0; split <= c.encoded.size(); ++split) {
      SCOPED_TRACE(split);
      const Read kept = readSplit(c.encoded, split, true);
      EXPECT_EQ(kept.data, c.data);
      EXPECT_EQ(kept.state, c.state);
      if (c.state == State::done) {
        EXPECT_EQ(kept.taken, c.taken);
      }
      const Read skipped = readSplit(c.encoded, split, false);
      EXPECT_EQ(skipped.state, kept.state);
      EXPECT_EQ(skipped.taken, kept.taken);
    }
  }
}

// The count of bytes taken up to the error does not depend on where the
// input was cut.
TEST(ChunkedBodyReader, RefusesOverlongLines) {
  const std::string cases[] = {"5;" + std::string(5000, 'x'), "0\r\nX: " + std::string(5000, 'y'),
                               "5;" + std::string(5000, 'x') + "\r\nhello\r\n0\r\n\r\n"};
  for (const std::string& encoded : cases) {
    SCOPED_TRACE(encoded.substr(0, 8));
    const Read whole = readSplit(encoded, encoded.size(), false);
    EXPECT_EQ(whole.state, State::error);
    for (std::size_t split = 0; split <= encoded.size(); ++split) {
      const Read pieces = readSplit(encoded, split, false);
      ASSERT_EQ(pieces.state, State::error) << split;
      ASSERT_EQ(pieces.taken, whole.taken) << split;
    }
  }
}

// A body read away into no sink takes exactly its own bytes: the next
// request's start stays unread.
TEST(ChunkedBodyReader, SkipsTheBodyIntoNoSink) {
  const std::string body = "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n";
  ChunkedBodyReader reader;
  EXPECT_EQ(reader.read(body + "GET / HTTP/1.1\r\n", nullptr), body.size());
  EXPECT_EQ(reader.state(), State::done);
}

}  // namespace
}  // namespace lumvera
