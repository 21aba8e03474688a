// HTTP dates: whatever parses prints back to the same second, and that print
// parses back; any time prints as 29 characters that parse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http_date.h"

using namespace lumvera;

namespace {

std::string formatted(std::int64_t seconds) {
  char text[httpDateLength];
  formatHttpDate(seconds, text);
  return std::string(text, sizeof text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto seconds = parseHttpDate(text)) {
    const std::string printed = formatted(*seconds);
    FUZZ_CHECK(printed.size() == httpDateLength);
    const auto reparsed = parseHttpDate(printed);
    FUZZ_CHECK(reparsed && *reparsed == *seconds);
    FUZZ_CHECK(formatted(*reparsed) == printed);
  }

  // The input's first eight bytes as a time, clamped or not.
  std::int64_t seconds = 0;
  std::memcpy(&seconds, data, std::min(size, sizeof seconds));
  const std::string printed = formatted(seconds);
  const auto reparsed = parseHttpDate(printed);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(formatted(*reparsed) == printed);
  return 0;
}
