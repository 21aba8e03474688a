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

// Whether GetFullPathNameW took a path that named no device into the device
// namespace: on Windows 10 "C:\web\COM3" comes back as "\\.\COM3", the
// serial port itself. Only a path that says "\\.\", "\\?\" or "\??\"
// (with either separator) by itself may end up there.
inline bool entersDeviceNamespace(std::wstring_view path, std::wstring_view fullPath) {
  const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const auto isDeviceForm = [&](std::wstring_view text) {
    return text.size() >= 4 && isSeparator(text[3]) &&
           ((isSeparator(text[0]) && isSeparator(text[1]) && (text[2] == L'.' || text[2] == L'?')) ||
            (isSeparator(text[0]) && text[1] == L'?' && text[2] == L'?'));
  };
  const bool fullIsDevice = fullPath.size() >= 4 && fullPath.substr(0, 4) == L"\\\\.\\";
  return fullIsDevice && !isDeviceForm(path);
}

}  // namespace lumvera::platform::windows
