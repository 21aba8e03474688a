// A static site: the paths below its mount are files below its web root.
#pragma once

#include <string>

#include "http/reply.h"
#include "http/request.h"
#include "site/delivery.h"
#include "site/routes.h"

namespace lumvera {

struct Site {
  std::string webRoot;      // "\" separated, as the folder choice writes it
  std::string mount = "/";  // the route's prefix, ending in "/"
  Caching caching = Caching::noStore;
};

// The reply for a request to the site: the file the path below the mount
// names below the web root (a folder standing for its index file), delivered
// once the URL rules (no ".." element, no index path) have passed; 404 when
// there is none.
Reply serveSite(const Request& request, const Site& site);

// The site as the route of its mount.
Route siteRoute(Site site);

}  // namespace lumvera
