// What standard error adds to the port notice when the port cannot be had:
// why, and what the user can do about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/platform.h"

namespace lumvera {

// Two lines, Chinese above English: the program and process that hold a
// port in use (or, when the system would not say, the command that shows
// them); for a refused port, the system's reason and its cure. Empty for any
// other failure, which the notice alone covers.
std::string portHint(std::string_view port, platform::ListenFailure failure,
                     const std::optional<platform::PortOwner>& owner, platform::HostSystem system);

// portHint for a listener that failed with the error, its owner looked up
// on this system.
std::string portHintFor(std::string_view port, const std::error_code& error);

}  // namespace lumvera
