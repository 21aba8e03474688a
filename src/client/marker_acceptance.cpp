#include "client/marker_acceptance.h"

#include <array>

#include "http/marker.h"

namespace lumvera {
namespace {

// The White_Space characters in their UTF-8 form. Each has exactly one valid
// encoding and each begins with a lead byte, so matching these forms at
// either end is the same as decoding there: an overlong form, a stray
// continuation byte such as a lone 0xA0, or a cut sequence matches none.
constexpr std::array<std::string_view, 25> whiteSpaceForms = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // U+0085 next line
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000 to U+200A
    "\xE2\x80\xA8",  // U+2028 line separator
    "\xE2\x80\xA9",  // U+2029 paragraph separator
    "\xE2\x80\xAF",  // U+202F narrow no-break space
    "\xE2\x81\x9F",  // U+205F medium mathematical space
    "\xE3\x80\x80",  // U+3000 ideographic space
};

std::size_t leadingWhiteSpaceLength(std::string_view text) {
  for (auto form : whiteSpaceForms) {
    if (text.starts_with(form)) return form.size();
  }
  return 0;
}

std::size_t trailingWhiteSpaceLength(std::string_view text) {
  for (auto form : whiteSpaceForms) {
    if (text.ends_with(form)) return form.size();
  }
  return 0;
}

}  // namespace

std::string_view trimUnicodeWhiteSpace(std::string_view utf8) {
  while (auto length = leadingWhiteSpaceLength(utf8)) utf8.remove_prefix(length);
  while (auto length = trailingWhiteSpaceLength(utf8)) utf8.remove_suffix(length);
  return utf8;
}

bool isMarkerReply(int status, std::string_view body) {
  return status == 200 && trimUnicodeWhiteSpace(body) == markerWord;
}

}  // namespace lumvera
