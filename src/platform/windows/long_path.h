// The extended-length path form, kept free of Windows headers so it can be
// checked on any host.
#pragma once

#include <string>
#include <string_view>

namespace lumvera::platform::windows {

// The "\\?\" form of a full path as GetFullPathNameW returns it: "C:\x"
// becomes "\\?\C:\x" and "\\host\share\x" becomes "\\?\UNC\host\share\x".
// The form lifts the MAX_PATH limit and skips the system's own rewriting of
// the path, which GetFullPathNameW has already done. Device and
// extended-length paths ("\\.\", "\\?\", "\??\") and anything not full come
// back unchanged.
inline std::wstring extendedLengthPath(std::wstring_view fullPath) {
  // Only "\" separates here: the form would take a "/" as part of a name.
  const auto isSeparator = [](wchar_t c) { return c == L'\\'; };
  const auto isLetter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
  if (fullPath.size() >= 3 && isLetter(fullPath[0]) && fullPath[1] == L':' && isSeparator(fullPath[2])) {
    return L"\\\\?\\" + std::wstring(fullPath);
  }
  if (fullPath.size() >= 3 && isSeparator(fullPath[0]) && isSeparator(fullPath[1])) {
    const bool isDevice = (fullPath[2] == L'?' || fullPath[2] == L'.') &&
                          (fullPath.size() == 3 || isSeparator(fullPath[3]));
    if (!isDevice) return L"\\\\?\\UNC\\" + std::wstring(fullPath.substr(2));
  }
  return std::wstring(fullPath);
}

}  // namespace lumvera::platform::windows
