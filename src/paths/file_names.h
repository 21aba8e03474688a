// File names that Windows never opens as plain files.
#pragma once

#include <string_view>

namespace lumvera {

// True when the last element of a target path must not be opened: it names an
// alternate data stream (holds ":") or a device that Windows reserves (CON,
// NUL, COM1, ...), in any letter case, with any extension and with trailing
// dots or spaces.
bool isRefusedFileName(std::string_view lastElement);

// isRefusedFileName for the last element of a path ("/" or "\\" separated).
bool hasRefusedFileName(std::string_view path);

}  // namespace lumvera
