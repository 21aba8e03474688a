#include "platform/windows/text.h"

#include <windows.h>

#include <limits>

namespace lumvera::platform::windows {
namespace {

std::optional<std::wstring> convertToWide(std::string_view utf8, DWORD flags) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int inputLength = static_cast<int>(utf8.size());
  const int wideLength = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), inputLength, nullptr, 0);
  if (wideLength <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), inputLength, wide.data(), wideLength) !=
      wideLength) {
    return std::nullopt;
  }
  return wide;
}

}  // namespace

std::wstring toWideLenient(std::string_view utf8) {
  return convertToWide(utf8, 0).value_or(std::wstring());
}

std::optional<std::wstring> toWidePath(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  return convertToWide(utf8, MB_ERR_INVALID_CHARS);
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  if (utf16.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int inputLength = static_cast<int>(utf16.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inputLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inputLength, utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

}  // namespace lumvera::platform::windows
