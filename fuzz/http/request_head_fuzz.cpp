// The request head parser, fed the same bytes whole and in pieces the way the
// request reader feeds it: the outcome may not depend on how the bytes arrived.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/error_reply.h"
#include "http/request_parser.h"

using namespace lumvera;

namespace {

struct Outcome {
  ParseResult result;
  Request request;
  std::string buffer;  // the bytes the request's views point into
};

bool isInside(std::string_view view, std::string_view head) {
  if (view.empty()) return true;
  return view.data() >= head.data() && view.data() + view.size() <= head.data() + head.size();
}

void checkViews(const Outcome& outcome) {
  if (outcome.result.status != ParseStatus::complete) return;
  const std::string_view head(outcome.buffer.data(), outcome.result.headLength);
  const Request& r = outcome.request;
  FUZZ_CHECK(isInside(r.method, head));
  FUZZ_CHECK(isInside(r.target, head));
  FUZZ_CHECK(isInside(r.rawPath, head));
  FUZZ_CHECK(isInside(r.query, head));
  FUZZ_CHECK(isInside(r.expect, head));
  for (const auto& field : r.headers) {
    FUZZ_CHECK(isInside(field.name, head));
    FUZZ_CHECK(isInside(field.value, head));
  }
}

// Views compared by content: each outcome points into its own buffer.
bool sameRequest(const Request& a, const Request& b) {
  if (a.headers.size() != b.headers.size()) return false;
  for (std::size_t i = 0; i < a.headers.size(); ++i)
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) return false;
  return a.method == b.method && a.target == b.target && a.form == b.form &&
         a.versionMajor == b.versionMajor && a.versionMinor == b.versionMinor && a.rawPath == b.rawPath &&
         a.query == b.query && a.encodedPath == b.encodedPath &&
         a.decodedPath == b.decodedPath && a.contentLength == b.contentLength &&
         a.isChunked == b.isChunked &&
         a.expectsContinue == b.expectsContinue && a.expect == b.expect;
}

// Feeds the input in pieces whose sizes come from sizes (cycled), as the
// connection does: grow the buffer, parse again with the same counter, stop
// at the first answer that is not incomplete.
Outcome parseInPieces(std::string_view input, const std::vector<std::size_t>& sizes) {
  Outcome outcome;
  std::size_t scanned = 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < input.size(); ++i) {
    const std::size_t take = std::min(sizes[i % sizes.size()], input.size() - offset);
    outcome.buffer.append(input.substr(offset, take));
    offset += take;
    outcome.result = parseRequestHead(outcome.buffer, outcome.request, &scanned);
    if (outcome.result.status != ParseStatus::incomplete) break;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  Outcome whole;
  whole.buffer.assign(input);
  whole.result = parseRequestHead(whole.buffer, whole.request);
  checkViews(whole);
  if (whole.result.status == ParseStatus::complete) {
    FUZZ_CHECK(whole.result.headLength > 0);
    FUZZ_CHECK(whole.result.headLength <= size);
    FUZZ_CHECK(cannedReplyBytes(whole.result.status).empty());
    // The head alone reads the same as the head with whatever follows it.
    Outcome headOnly;
    headOnly.buffer.assign(input.substr(0, whole.result.headLength));
    headOnly.result = parseRequestHead(headOnly.buffer, headOnly.request);
    FUZZ_CHECK(headOnly.result.status == ParseStatus::complete);
    FUZZ_CHECK(headOnly.result.headLength == whole.result.headLength);
    FUZZ_CHECK(sameRequest(headOnly.request, whole.request));
  } else {
    FUZZ_CHECK(whole.result.headLength == 0);
    FUZZ_CHECK(cannedReplyBytes(whole.result.status).empty() ==
               (whole.result.status == ParseStatus::incomplete));
  }

  // Split patterns: a byte at a time, small uneven pieces, and pieces sized
  // by the input's own bytes so the fuzzer can steer where the cuts fall.
  std::vector<std::vector<std::size_t>> patterns = {{1}, {2, 3, 1}, {7, 1, 13}};
  std::vector<std::size_t> steered;
  for (std::size_t i = 0; i < size && i < 16; ++i) steered.push_back(static_cast<std::size_t>(data[i] % 31) + 1);
  if (!steered.empty()) patterns.push_back(steered);

  for (const auto& sizes : patterns) {
    const Outcome pieces = parseInPieces(input, sizes);
    checkViews(pieces);
    FUZZ_CHECK(pieces.result.status == whole.result.status);
    FUZZ_CHECK(pieces.result.headLength == whole.result.headLength);
    if (whole.result.status == ParseStatus::complete) FUZZ_CHECK(sameRequest(pieces.request, whole.request));
  }
  return 0;
}
