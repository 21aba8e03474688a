// Range header resolution. The last eight bytes give the file size (small
// sizes favoured, the whole int64 range reachable); the rest is the header.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_check.h"
#include "http/byte_range.h"

using namespace lumvera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::int64_t fileSize = 0;
  switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: fileSize = provider.ConsumeIntegralInRange<std::int64_t>(0, 16); break;
    case 1: fileSize = provider.ConsumeIntegralInRange<std::int64_t>(0, 1 << 20); break;
    case 2: fileSize = std::numeric_limits<std::int64_t>::max() - provider.ConsumeIntegralInRange<std::int64_t>(0, 16); break;
    default: fileSize = provider.ConsumeIntegralInRange<std::int64_t>(0, std::numeric_limits<std::int64_t>::max());
  }
  const std::string header = provider.ConsumeRemainingBytesAsString();

  const RangeResolution resolution = resolveRanges(header, fileSize);
  if (resolution.status != RangeStatus::partial) {
    FUZZ_CHECK(resolution.ranges.empty());
  } else {
    FUZZ_CHECK(!resolution.ranges.empty() && resolution.ranges.size() <= maxRangeCount);
    // Coalesced: no two ranges overlap or touch.
    for (std::size_t i = 0; i < resolution.ranges.size(); ++i) {
      for (std::size_t j = i + 1; j < resolution.ranges.size(); ++j) {
        const ByteRange& a = resolution.ranges[i];
        const ByteRange& b = resolution.ranges[j];
        FUZZ_CHECK(a.first + a.length < b.first || b.first + b.length < a.first);
      }
    }
    std::int64_t total = 0;
    for (const ByteRange& range : resolution.ranges) {
      FUZZ_CHECK(range.first >= 0 && range.length > 0);
      FUZZ_CHECK(range.first < fileSize && range.length <= fileSize - range.first);
      FUZZ_CHECK(range.length <= fileSize - total);  // no overflow in the sum below
      total += range.length;
    }
    FUZZ_CHECK(total <= fileSize);
  }
  const RangeResolution again = resolveRanges(header, fileSize);
  FUZZ_CHECK(again.status == resolution.status && again.ranges == resolution.ranges);
  return 0;
}
