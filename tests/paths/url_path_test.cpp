#include "paths/url_path.h"

#include <gtest/gtest.h>

namespace lumvera {
namespace {

TEST(CanonicalPath, CleansOnSlashOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", "/"}, {"/", "/"}, {"//", "/"}, {"/a//b", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/a//", "/a/"}, {"/../..", "/"}, {"/a/..", "/"}, {"/a/../", "/"}, {"/a\\..\\b", "/a\\..\\b"},
      {"/a%2F..", "/a%2F.."}, {"/.", "/"}, {"/./", "/"}, {"/a/b/", "/a/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalPath(c.in), c.out) << c.in;
}

TEST(DotDotElement, FindsWholeElementsOnEitherSeparator) {
  struct Case {
    std::string_view path;
    bool has;
  };
  const Case cases[] = {
      {"/..", true},      {"/a/../b", true}, {"/a\\..\\b", true}, {"/a/..\\", true}, {"..", true},
      {"/a..b", false},   {"/...", false},   {"/.. ", false},     {"/..a/", false},  {"/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasDotDotElement(c.path), c.has) << c.path;
}

}  // namespace
}  // namespace lumvera
