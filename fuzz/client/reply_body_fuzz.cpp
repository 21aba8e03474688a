// The probe's reply readers: the reply head, then the chunked body reader
// (which the service skips request bodies with too) and the gzip decoder on
// what follows it, each fed whole and in pieces. The
// last four bytes steer where the pieces are cut.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/gzip_body.h"
#include "client/reply_head.h"
#include "fuzz_check.h"
#include "http/chunked_body.h"

using namespace lumvera;

namespace {

constexpr std::size_t maxGzipOutput = 1 << 20;

std::vector<std::string_view> cut(std::string_view bytes, std::uint32_t seed) {
  std::vector<std::string_view> pieces;
  while (!bytes.empty()) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t take = std::min<std::size_t>(bytes.size(), (seed >> 16) % 9 + 1);
    pieces.push_back(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  return pieces;
}

void checkHead(std::string_view bytes, std::uint32_t seed, ReplyHeadResult& whole) {
  whole = parseReplyHead(bytes);
  if (whole.state == HeadParse::complete) {
    FUZZ_CHECK(whole.length > 0 && whole.length <= bytes.size());
    FUZZ_CHECK(whole.head.status >= 100 && whole.head.status <= 999);
  }
  // The buffering caller: grow, parse again, stop at the first answer.
  std::size_t seen = 0;
  std::size_t have = 0;
  ReplyHeadResult last;
  for (const auto piece : cut(bytes, seed)) {
    have += piece.size();
    last = parseReplyHead(bytes.substr(0, have), seen);
    if (last.state != HeadParse::incomplete) break;
    seen = have;
  }
  if (bytes.empty()) return;
  FUZZ_CHECK(last.state == whole.state);
  if (whole.state == HeadParse::complete) {
    FUZZ_CHECK(last.length == whole.length);
    FUZZ_CHECK(last.head.status == whole.head.status && last.head.fields == whole.head.fields);
  }
}

// Reads the pieces into out (or skips them when out is null); returns the
// state and how many bytes belonged to the body.
std::pair<ChunkedBodyReader::State, std::size_t> readChunked(const std::vector<std::string_view>& pieces,
                                                             std::string* out) {
  ChunkedBodyReader reader;
  std::size_t taken = 0;
  for (const auto piece : pieces) {
    taken += reader.read(piece, out);
    if (reader.state() != ChunkedBodyReader::State::more) break;
  }
  return {reader.state(), taken};
}

GzipDecoder::State inflate(const std::vector<std::string_view>& pieces, std::string& out) {
  GzipDecoder decoder(maxGzipOutput);
  GzipDecoder::State state = GzipDecoder::State::more;
  for (const auto piece : pieces) {
    state = decoder.feed(piece, out);
    FUZZ_CHECK(out.size() <= maxGzipOutput);
    if (state != GzipDecoder::State::more) break;
  }
  return state;
}

void checkGzip(std::string_view body, std::uint32_t seed) {
  std::string whole;
  const auto wholeState = inflate({body}, whole);
  std::string pieces;
  const auto piecesState = inflate(cut(body, seed), pieces);
  FUZZ_CHECK(whole.size() <= maxGzipOutput && pieces.size() <= maxGzipOutput);
  // Where the input is good, the cuts cannot change what comes out.
  if (wholeState != GzipDecoder::State::error && piecesState != GzipDecoder::State::error) {
    FUZZ_CHECK(wholeState == piecesState);
    FUZZ_CHECK(whole == pieces);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::uint32_t seed = provider.ConsumeIntegral<std::uint32_t>();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  ReplyHeadResult head;
  checkHead(bytes, seed, head);
  const std::string_view body =
      head.state == HeadParse::complete ? std::string_view(bytes).substr(head.length) : std::string_view(bytes);

  std::string whole;
  const auto wholeRead = readChunked({body}, &whole);
  std::string pieces;
  const auto piecesRead = readChunked(cut(body, seed), &pieces);
  FUZZ_CHECK(whole.size() <= body.size());
  FUZZ_CHECK(wholeRead == piecesRead);
  FUZZ_CHECK(whole == pieces);
  // Skipping a body, as the service does, takes exactly the bytes reading takes.
  FUZZ_CHECK(readChunked(cut(body, seed), nullptr) == wholeRead);
  FUZZ_CHECK(wholeRead.second <= body.size());

  checkGzip(body, seed);
  checkGzip(whole, seed);  // gzip inside chunked, as a server sends it
  return 0;
}
