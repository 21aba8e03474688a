// UTF-8 inside the program, UTF-16 at the Windows boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvera::platform::windows {

// The UTF-16 form of a text; invalid sequences become U+FFFD. For console
// output, where showing something beats showing nothing.
std::wstring toWideLenient(std::string_view utf8);

// The UTF-16 form of a path, or nothing when the text is not valid UTF-8 or
// holds a NUL: such a text names no file, and truncating it at the NUL would
// name a different one.
std::optional<std::wstring> toWidePath(std::string_view utf8);

// The UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view utf16);

}  // namespace lumvera::platform::windows
