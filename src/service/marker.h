// The marker endpoint: how a running instance makes itself known on the port.
#pragma once

#include <string_view>

#include "service/reply.h"
#include "service/request.h"

namespace lumvera {

inline constexpr std::string_view markerPath = "/__lumvera";
inline constexpr std::string_view markerReply = "lumvera-running";

// Answers every request the same way; reads nothing of it.
void handleMarker(const Request& request, Reply& reply);

}  // namespace lumvera
