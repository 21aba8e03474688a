// File delivery: the ".." rule, the index redirect, conditional requests and
// byte ranges for one file of the web root.
#pragma once

#include <optional>
#include <string_view>

#include "service/reply.h"
#include "service/request.h"

namespace lumvera {

// Fills the reply for the file at target; the body stays on disk and is
// described by pieces for the connection to send. A caller that has already
// opened the target hands the open file over.
void deliverFile(const Request& request, std::string_view target, Reply& reply,
                 std::optional<platform::File> opened = std::nullopt);

// The delivery error reply: drops the validators and caching headers, then
// the plain-text error reply.
void deliveryError(Reply& reply, int status, std::string_view text);

}  // namespace lumvera
