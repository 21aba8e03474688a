// The marker's route: the path a running instance answers, whatever host the
// request names, so that a second start can tell it is there.
#pragma once

#include "site/routes.h"

namespace lumvera {

Route markerRoute();

}  // namespace lumvera
