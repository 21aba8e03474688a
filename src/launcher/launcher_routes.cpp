#include "launcher/launcher_routes.h"

#include "site/cross_origin_isolation.h"
#include "site/marker_route.h"
#include "site/site.h"

namespace lumvera {

Routes launcherRoutes(std::string webRoot, const VendorSettings& settings) {
  Routes routes;
  routes.push_back(markerRoute());
  routes.push_back(siteRoute(
      Site{std::move(webRoot), "/", settings.revalidating ? Caching::revalidate : Caching::noStore}));
  return routes;
}

TableHeaders launcherTableHeaders(const VendorSettings& settings) {
  if (!settings.crossOriginIsolated) return {};
  return crossOriginIsolationHeaders();
}

Handler launcherHandler(std::string webRoot, const VendorSettings& settings) {
  return routeHandler(launcherRoutes(std::move(webRoot), settings), launcherTableHeaders(settings));
}

}  // namespace lumvera
