// What the server serves with: a function from a request to its reply. It
// does no I/O on the connection; whatever it needs of files it opens itself
// and hands over in the reply.
#pragma once

#include <functional>

#include "http/reply.h"
#include "http/request.h"

namespace lumvera {

using Handler = std::function<Reply(const Request&)>;

}  // namespace lumvera
