// HTTP dates: whatever parses prints back to the same second, and that print
// parses back; any time prints as 29 characters that parse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/http_date.h"

using namespace lumvera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto seconds = parseHttpDate(text)) {
    const std::string printed = formatHttpDate(*seconds);
    FUZZ_CHECK(printed.size() == httpDateLength);
    const auto reparsed = parseHttpDate(printed);
    FUZZ_CHECK(reparsed && *reparsed == *seconds);
    FUZZ_CHECK(formatHttpDate(*reparsed) == printed);
  }

  // The input's first eight bytes as a time, clamped or not.
  std::int64_t seconds = 0;
  std::memcpy(&seconds, data, std::min(size, sizeof seconds));
  char out[httpDateLength];
  formatHttpDate(seconds, out);
  const std::string printed(out, httpDateLength);
  FUZZ_CHECK(printed == formatHttpDate(seconds));
  const auto reparsed = parseHttpDate(printed);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(formatHttpDate(*reparsed) == printed);
  return 0;
}
