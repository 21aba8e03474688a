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

enum class WhiteSpaceMatch { whole, start, none };

// Whether bytes are one white-space character, the start of one, or neither.
// No form is the start of another, so a byte-by-byte match finds what
// trimming finds.
WhiteSpaceMatch matchWhiteSpace(std::string_view bytes) {
  for (auto form : whiteSpaceForms) {
    if (form == bytes) return WhiteSpaceMatch::whole;
    if (form.starts_with(bytes)) return WhiteSpaceMatch::start;
  }
  return WhiteSpaceMatch::none;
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

void MarkerBodyCheck::take(std::string_view bytes) {
  for (const char byte : bytes) {
    switch (phase_) {
      case Phase::failed:
        return;
      case Phase::word:
        phase_ = byte != markerWord[wordMatched_] ? Phase::failed
                 : ++wordMatched_ == markerWord.size() ? Phase::trailing
                                                        : Phase::word;
        break;
      case Phase::leading:
      case Phase::trailing:
        // ASCII needs no search: most of a long body is spaces or letters.
        if (pending_.empty() && static_cast<unsigned char>(byte) < 0x80) {
          if (byte == ' ' || (byte >= '\t' && byte <= '\r')) break;
          if (phase_ == Phase::leading && byte == markerWord.front()) {
            phase_ = Phase::word;
            wordMatched_ = 1;
          } else {
            phase_ = Phase::failed;
          }
          break;
        }
        pending_.push_back(byte);
        switch (matchWhiteSpace(pending_)) {
          case WhiteSpaceMatch::whole: pending_.clear(); break;
          case WhiteSpaceMatch::start: break;
          case WhiteSpaceMatch::none:
            // The word begins with an ASCII letter, which starts no
            // white-space form: only a lone byte can be its first.
            if (phase_ == Phase::leading && pending_.size() == 1 && byte == markerWord.front()) {
              phase_ = Phase::word;
              wordMatched_ = 1;
            } else {
              phase_ = Phase::failed;
            }
            pending_.clear();
            break;
        }
        break;
    }
  }
}

}  // namespace lumvera
