// The rule by which a reply to the marker path shows a running instance.
#pragma once

#include <string_view>

namespace lumvera {

// utf8 without the characters of the Unicode White_Space property at either
// end. A byte sequence that is not valid UTF-8 stops the removal on its side;
// the inside is never touched.
std::string_view trimUnicodeWhiteSpace(std::string_view utf8);

// Whether a reply is the marker reply: status exactly 200 and a body equal to
// the marker word once white space is trimmed. Headers play no part.
bool isMarkerReply(int status, std::string_view body);

}  // namespace lumvera
