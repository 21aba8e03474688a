// Reads an HTTP/1 request head from bytes. Socket-free, so it can be tested
// and fuzzed on its own; the request reader feeds it whatever has arrived.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/request.h"

namespace lumvera {

// Request line and header block together may take this many bytes.
inline constexpr std::size_t maxRequestHeadBytes = 1048576 + 4096;

enum class ParseStatus {
  complete,
  incomplete,
  headTooLarge,
  unsupportedTransferEncoding,
  versionNotSupported,
  missingHost,
  malformedHost,
  invalidHeaderName,
  invalidHeaderValue,
  badRequest,
};

struct ParseResult {
  ParseStatus status = ParseStatus::incomplete;
  std::size_t headLength = 0;  // bytes of the head, final empty line included
};

// Parses the head at the start of buffer into request. On incomplete, call
// again once more bytes have arrived, with the same scanned counter (reset to
// zero when a head is complete) so earlier bytes are not searched twice.
ParseResult parseRequestHead(std::string_view buffer, Request& request,
                             std::size_t* scanned = nullptr);

}  // namespace lumvera
