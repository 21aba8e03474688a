// The acceptance rule's trim: it only ever shortens the input from its ends,
// and a second trim finds nothing more to take; the rule checked as the body
// streams by agrees with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/marker_acceptance.h"
#include "fuzz_check.h"

using namespace lumvera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = trimUnicodeWhiteSpace(input);
  FUZZ_CHECK(trimmed.empty() ||
             (trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size()));
  FUZZ_CHECK(trimUnicodeWhiteSpace(trimmed) == trimmed);
  FUZZ_CHECK(trimUnicodeWhiteSpace(trimmed).size() == trimmed.size());
  FUZZ_CHECK(isMarkerReply(200, input) == (trimmed == "lumvera-running"));
  FUZZ_CHECK(!isMarkerReply(204, input));

  // The rule applied as the body streams by, whole or a byte at a time,
  // says what it says of the whole body.
  MarkerBodyCheck whole;
  whole.take(input);
  MarkerBodyCheck bytes;
  for (const char byte : input) bytes.take(std::string_view(&byte, 1));
  FUZZ_CHECK(whole.passes() == isMarkerReply(200, input));
  FUZZ_CHECK(bytes.passes() == whole.passes());

  // ASCII and multi-byte white space around the input is taken off again.
  const std::string wrapped = " \t\xE3\x80\x80" + std::string(input) + "\xC2\xA0\r\n";
  FUZZ_CHECK(trimUnicodeWhiteSpace(wrapped) == trimmed);
  return 0;
}
