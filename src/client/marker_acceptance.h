// The rule by which a reply to the marker path shows a running instance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumvera {

// utf8 without the characters of the Unicode White_Space property at either
// end. A byte sequence that is not valid UTF-8 stops the removal on its side;
// the inside is never touched.
std::string_view trimUnicodeWhiteSpace(std::string_view utf8);

// Whether a reply is the marker reply: status exactly 200 and a body equal to
// the marker word once white space is trimmed. Headers play no part.
bool isMarkerReply(int status, std::string_view body);

// The same rule for a body as it streams by, however long: the whole body
// passes only if it is the marker word with white space at either end. Holds
// no more than the start of one white-space character cut between pieces.
class MarkerBodyCheck {
 public:
  // Takes the next bytes of the body.
  void take(std::string_view bytes);
  // Whether the body taken so far, as a whole, is the marker reply's.
  bool passes() const { return phase_ == Phase::trailing && pending_.empty(); }

 private:
  enum class Phase { leading, word, trailing, failed };

  Phase phase_ = Phase::leading;
  std::size_t wordMatched_ = 0;
  std::string pending_;
};

}  // namespace lumvera
