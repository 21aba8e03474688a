// The platform layers' side of the file-call seam in platform.h.
#pragma once

#include <string_view>

namespace lumvera::platform {

// Tells the observer, if any, that a path is about to reach the file system.
void noteFileCall(std::string_view path);

}  // namespace lumvera::platform
