// The static site: every path but the marker's is a file below the web root.
#pragma once

#include <string>

#include "service/reply.h"
#include "service/request.h"

namespace lumvera {

// Maps the request to a file below webRoot, answers 404 itself when there is
// none, sets the site's three headers and hands over to file delivery.
void handleSite(const std::string& webRoot, const Request& request, Reply& reply);

}  // namespace lumvera
