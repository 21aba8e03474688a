#include "paths/file_names.h"

#include <array>

#include "text/ascii.h"

namespace lumvera {
namespace {

// The device number after COM or LPT: one ASCII digit, or superscript one,
// two or three in UTF-8.
bool isPortNumber(std::string_view text) {
  if (text.size() == 1) return isAsciiDigit(text[0]);
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

bool isDeviceName(std::string_view base) {
  constexpr std::array<std::string_view, 6> devices{"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const auto device : devices) {
    if (equalsIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  return (equalsIgnoringAsciiCase(prefix, "com") || equalsIgnoringAsciiCase(prefix, "lpt")) &&
         isPortNumber(base.substr(3));
}

}  // namespace

bool hasRefusedFileName(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  return isRefusedFileName(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

bool isRefusedFileName(std::string_view lastElement) {
  if (lastElement.find(':') != std::string_view::npos) return true;
  // Windows takes "nul.txt", "nul .txt", "nul." and "nul " for the device as
  // well: everything from the first dot on, and spaces before it, do not count.
  std::string_view base = lastElement.substr(0, lastElement.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return isDeviceName(base);
}

}  // namespace lumvera
