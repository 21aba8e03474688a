// The check whether another instance already serves on the port.
#pragma once

#include <string_view>

namespace lumvera {

// Whether an instance of this program answers the marker path on 127.0.0.1 at
// the given port (text as configured, used as it is) with the marker reply
// within 800 ms. Every failure is simply false; prints nothing.
bool probeRunningInstance(std::string_view port);

}  // namespace lumvera
