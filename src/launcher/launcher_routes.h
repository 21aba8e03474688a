// What the launcher serves: the marker, and the site from the chosen web
// root as the catch-all, with the vendor's settings.
#pragma once

#include <string>

#include "http/handler.h"
#include "launcher/vendor_settings.h"
#include "site/routes.h"

namespace lumvera {

Routes launcherRoutes(std::string webRoot, const VendorSettings& settings = {});

// The headers the settings add to every reply but the marker's.
TableHeaders launcherTableHeaders(const VendorSettings& settings);

// The route table of both, as the server's handler.
Handler launcherHandler(std::string webRoot, const VendorSettings& settings = {});

}  // namespace lumvera
