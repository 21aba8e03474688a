// The static site: every path but the marker's is a file below the web root.
#pragma once

#include <string>

#include "http/reply.h"
#include "http/request.h"
#include "site/routes.h"

namespace lumvera {

struct Site {
  std::string webRoot;  // "\" separated, as the folder choice writes it
};

// The reply for a request to the site: the file the path names below the
// web root (a folder standing for its index file), delivered once the URL
// rules (no ".." element, no index path) have passed; 404 when there is none.
Reply serveSite(const Request& request, const Site& site);

// The route table with this site as its catch-all.
Routes siteRoutes(Site site);

}  // namespace lumvera
