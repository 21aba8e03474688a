// What the launcher serves: the marker, and the site from the chosen web
// root as the catch-all.
#pragma once

#include <string>

#include "site/routes.h"

namespace lumvera {

Routes launcherRoutes(std::string webRoot);

}  // namespace lumvera
