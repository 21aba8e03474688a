#include "site/content_types.h"

#include <optional>
#include <string>
#include <utility>

#include "text/ascii.h"

namespace lumvera {
namespace {

constexpr std::string_view defaultType = "application/octet-stream";

constexpr std::pair<std::string_view, std::string_view> typesByExtension[] = {
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"mp4", "video/mp4"},
    {"woff2", "font/woff2"},
};

// The text after the last "." of the last path element, or nothing when that
// element has no ".".
std::optional<std::string_view> extensionOf(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') return std::nullopt;
    if (c == '.') return path.substr(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view mimeType(std::string_view path) {
  const auto extension = extensionOf(path);
  if (!extension) return defaultType;
  std::string lower;
  for (const char c : *extension) {
    // A non-ASCII byte can never equal a table entry, so no need to decode it.
    lower += toAsciiLower(c);
  }
  for (const auto& [known, type] : typesByExtension) {
    if (lower == known) return type;
  }
  return defaultType;
}

}  // namespace lumvera
