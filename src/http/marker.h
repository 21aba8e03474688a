// The marker: the path a running instance answers and the word it answers
// with. The service's endpoint, the probe and the rule that accepts a reply
// all read them from here.
#pragma once

#include <string_view>

namespace lumvera {

inline constexpr std::string_view markerPath = "/__lumvera";
inline constexpr std::string_view markerWord = "lumvera-running";

}  // namespace lumvera
