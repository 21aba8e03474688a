// Conditional request headers: any bytes, any file time, with or without
// the reply's own tag; the outcome must come out the same every time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "http/preconditions.h"

using namespace lumvera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  constexpr const char* methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
  const std::string method = methods[provider.ConsumeIntegralInRange<int>(0, 5)];
  std::optional<std::int64_t> modified;
  if (provider.ConsumeBool()) modified = provider.ConsumeIntegral<std::int64_t>();
  const bool hasRange = provider.ConsumeBool();
  const std::string entityTag = provider.ConsumeBool() ? "\"1f4-6553f100.ee6b280-803.2a-6553f100.ee6b280\"" : "";
  // Each header value ends at a backslash followed by another character.
  const std::string ifMatch = provider.ConsumeRandomLengthString(256);
  const std::string ifUnmodifiedSince = provider.ConsumeRandomLengthString(256);
  const std::string ifNoneMatch = provider.ConsumeRandomLengthString(256);
  const std::string ifModifiedSince = provider.ConsumeRandomLengthString(256);
  const std::string ifRange = provider.ConsumeRemainingBytesAsString();

  const PreconditionHeaders headers{ifMatch, ifUnmodifiedSince, ifNoneMatch, ifModifiedSince, ifRange, hasRange};
  const auto outcome = evaluatePreconditions(method, headers, modified, entityTag);
  const bool applies = rangeApplies(method, headers, modified, entityTag);
  FUZZ_CHECK(evaluatePreconditions(method, headers, modified, entityTag) == outcome);
  FUZZ_CHECK(rangeApplies(method, headers, modified, entityTag) == applies);
  // The reply's own tag in If-None-Match, alone: not modified, or failed
  // for a method that would change the file.
  if (!entityTag.empty() && ifNoneMatch == entityTag && ifMatch.empty() && ifUnmodifiedSince.empty()) {
    const bool safe = method == "GET" || method == "HEAD";
    FUZZ_CHECK(outcome == (safe ? PreconditionOutcome::notModified : PreconditionOutcome::preconditionFailed));
  }
  // 304 is only for a safe method (RFC 7232 section 3.2).
  if (outcome == PreconditionOutcome::notModified) FUZZ_CHECK(method == "GET" || method == "HEAD");
  // No conditional header: nothing to refuse.
  if (ifMatch.empty() && ifUnmodifiedSince.empty() && ifNoneMatch.empty() && ifModifiedSince.empty())
    FUZZ_CHECK(outcome == PreconditionOutcome::proceed);
  if (!hasRange) FUZZ_CHECK(!applies);
  return 0;
}
