#include "site/content_types.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

TEST(MimeType, LooksUpTheLastExtension) {
  struct Case { std::string_view path, want; };
  const Case cases[] = {
      {"C:\\web\\index.html", "text/html; charset=utf-8"},
      {"web\\js\\APP.JS", "text/javascript; charset=utf-8"},
      {"a.MJS", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"data.Json", "application/json; charset=utf-8"},
      {"engine.wasm", "application/wasm"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"icon.svg", "image/svg+xml"},
      {"a.webp", "image/webp"},
      {"intro.mp4", "video/mp4"},
      {"font.woff2", "font/woff2"},
      {"archive.tar.js", "text/javascript; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},   // a name that is only an extension
      {"dir\\.css", "text/css; charset=utf-8"},
      {"a.js.map", "application/octet-stream"},
      {"a.woff", "application/octet-stream"},
      {"a.bin", "application/octet-stream"},
      {"LICENSE", "application/octet-stream"},
      {"old.assets\\LICENSE", "application/octet-stream"},  // the dot is in a folder name
      {"old.js/LICENSE", "application/octet-stream"},
      {"index.html.", "application/octet-stream"},  // ends in ".": empty extension
      {"a..html", "text/html; charset=utf-8"},
      {"a.html ", "application/octet-stream"},
      {"", "application/octet-stream"},
      // Only ASCII letters are lower-cased; no other character stands in for one.
      {"a.c\xC5\xBFs", "application/octet-stream"},          // long s, U+017F
      {"a.\xEF\xBC\xAA\xEF\xBC\xB3", "application/octet-stream"},  // fullwidth "JS"
      {"a.\xC3\xA9.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mimeType(c.path), c.want);
  }
}

}  // namespace
}  // namespace lumvera
