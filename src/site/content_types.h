// The "Content-Type" value served for a file, chosen by its extension alone.
#pragma once

#include <string_view>

namespace lumvera {

// The "Content-Type" for the file at path; "application/octet-stream" for an
// unknown extension or none.
std::string_view mimeType(std::string_view path);

}  // namespace lumvera
