// The HTTP facility's diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace lumvera {

// Writes one line, prefixed with the local date and time, in one write.
void logDiagnostic(std::string_view line);

}  // namespace lumvera
