#include "launcher/launcher_routes.h"

#include "site/marker_route.h"
#include "site/site.h"

namespace lumvera {

Routes launcherRoutes(std::string webRoot) {
  Routes routes;
  routes.push_back(markerRoute());
  routes.push_back(siteRoute(Site{std::move(webRoot)}));
  return routes;
}

}  // namespace lumvera
