#include "paths/root_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "paths/path_rules.h"

namespace lumvera {
namespace {

using namespace std::string_literals;

const std::string_view webRoots[] = {"C:\\app\\web", "\\opt\\app\\web", "web", "."};

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The part of a target below the web root, or nothing when the text does not
// even start inside it.
std::optional<std::string_view> belowRoot(std::string_view webRoot, std::string_view target) {
  if (webRoot == ".") {
    if (target.empty() || winpath::volumeNameLength(target) != 0 || winpath::isSeparator(target[0])) {
      return std::nullopt;
    }
    return target;
  }
  if (target == webRoot) return std::string_view();
  if (!target.starts_with(std::string(webRoot) + "\\")) return std::nullopt;
  return target.substr(webRoot.size() + 1);
}

// Walks the elements below the root the way Windows reads them when it opens
// a file: a NUL ends the text, trailing dots and spaces of each element are
// dropped (so ".. " and "..." count as ".."-like), then "." and ".." apply.
bool windowsStaysInside(std::string_view below) {
  below = below.substr(0, below.find('\0'));
  int depth = 0;
  std::size_t start = 0;
  while (start <= below.size()) {
    std::size_t end = start;
    while (end < below.size() && !winpath::isSeparator(below[end])) ++end;
    std::string_view element = below.substr(start, end - start);
    start = end + 1;
    if (element.find_first_not_of(". ") == std::string_view::npos) {
      if (element.starts_with("..")) {
        if (--depth < 0) return false;
      }
      continue;
    }
    ++depth;
  }
  return true;
}

TEST(MapToTarget, KeepsHostilePathsInsideTheRoot) {
  std::vector<std::string> hostile = {
      "/..", "/../", "/../secret.txt", "/..\\secret.txt", "/..\\..\\x", "\\..\\x", "..\\x", "../x",
      "..", "/a/../../x", "/a/b/../../../x", "/./../x", "/js/../../x", "/js\\..\\..\\x",
      "/js/..\\../x", "//../x", "/\\/../x", "/.../x", "/..../x", "/.. /secret.txt", "/.. ",
      "/. ./x", "/x./y", "/x /y", "/index.html.", "/index.html ", "/index.html. . ", "/ ",
      "/..\0/x"s, "/x\0.js"s, "/..\0"s, "/\0"s, "C:\\x", "/C:\\x", "/C:/Windows/win.ini", "C:",
      "C:..", "C:..\\x", "c:x", "/c:", "/:", ":", "\\\\host\\share\\x", "//host/share/x",
      "\\\\host\\share\\..\\..\\x", "\\\\?\\C:\\x", "\\\\.\\C:\\x", "\\??\\C:", "\\??\\C:\\x",
      "/\\??\\C:\\x", "/a/..\\??\\c:\\x", "\\\\.\\UNC\\host\\share\\x", "//./pipe/x",
      "\\\\.\\nul", "/nul", "/con.txt", "/js/aux", "/index.html:$DATA", "/index.html::$DATA",
      "/dir::$INDEX_ALLOCATION/x", "/..::$INDEX_ALLOCATION/x", "/a:b/../../x", "/~/x",
      "/%2e%2e/x", "/\x80\xff/x", "/.\\.", "",
      repeated("/", 3000),
      repeated("/a", 5000),
      repeated("/..", 5000) + "/x",
      repeated("a/", 3000) + repeated("../", 3001) + "x",
      repeated("/.. ", 2000) + "/x",
  };
  for (const auto webRoot : webRoots) {
    for (const auto& path : hostile) {
      SCOPED_TRACE(std::string(webRoot) + " <- " + path.substr(0, 60));
      const auto target = mapToTarget(webRoot, path);
      if (!target) continue;
      const auto below = belowRoot(webRoot, *target);
      ASSERT_TRUE(below) << *target;
      EXPECT_TRUE(windowsStaysInside(*below)) << *target;
    }
  }
}

TEST(MapToTarget, RefusesNamesWindowsReadsDifferently) {
  const std::string refused[] = {
      "/.. /secret.txt", "/.. ", "/... /x", "/x./y", "/x /y", "/index.html.", "/index.html ",
      "/..\0/x"s, "/x\0.js"s, "..\\x", "C:..",
  };
  for (const auto webRoot : webRoots) {
    for (const auto& path : refused) {
      SCOPED_TRACE(std::string(webRoot) + " <- " + path);
      EXPECT_EQ(mapToTarget(webRoot, path), std::nullopt);
    }
  }
}

TEST(MapToTarget, MapsOrdinaryPaths) {
  // below: the target's text after the web root and its separator.
  struct Case { std::string_view path; std::string_view below; };
  const Case cases[] = {
      {"/", "index.html"},
      {"/.", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/js/app.js", "js\\app.js"},
      {"/js\\app.js", "js\\app.js"},
      {"/js//app.js", "js\\app.js"},
      {"/docs/", "docs"},
      {"/docs", "docs"},
      {"/a/../b.js", "b.js"},
      {"/../index.html", "index.html"},
      {"/.hidden", ".hidden"},
      {"/%2e%2e", "%2e%2e"},
      {"/\xE4\xB8\xAD.png", "\xE4\xB8\xAD.png"},
  };
  for (const auto webRoot : {"C:\\app\\web", "web"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(webRoot) + " <- " + std::string(c.path));
      EXPECT_EQ(mapToTarget(webRoot, c.path), std::string(webRoot) + "\\" + std::string(c.below));
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(". <- " + std::string(c.path));
    EXPECT_EQ(mapToTarget(".", c.path), std::string(c.below));
  }
}

// "/:" reads as a drive to the path rules: such a path is joined and cleaned
// as a whole, never appended to the root as it came out of its own cleaning.
TEST(MapToTarget, APathWithAVolumeIsJoinedWhole) {
  for (const std::string webRoot : {"C:\\app\\web", "web"}) {
    EXPECT_EQ(mapToTarget(webRoot, "/:\\"), webRoot + "\\:");
    EXPECT_EQ(mapToTarget(webRoot, "/:/a"), webRoot + "\\:\\a");
  }
}

TEST(MapToTarget, MapsTheRootItselfToTheFolder) {
  EXPECT_EQ(mapToTarget("C:\\app\\web", "//"), "C:\\app\\web");
  EXPECT_EQ(mapToTarget("web", "//"), "web");
  EXPECT_EQ(mapToTarget(".", "//"), ".");
}

TEST(IsInsideRoot, ComparesWholeElements) {
  struct Case { std::string_view webRoot, target; bool inside; };
  const Case cases[] = {
      {"C:\\app\\web", "C:\\app\\web", true},
      {"C:\\app\\web", "C:\\app\\web\\x", true},
      {"C:\\app\\web", "C:\\app\\webx", false},
      {"C:\\app\\web", "C:\\app\\web2\\x", false},
      {"C:\\app\\web", "C:\\app", false},
      {"C:\\app\\web", "D:\\app\\web\\x", false},
      {"web", "web\\x", true},
      {"web", "webx", false},
      {"web", "x", false},
      {".", ".", true},
      {".", "index.html", true},
      {".", ".\\c:", true},
      {".", "..", false},
      {".", "..\\x", false},
      {".", "..x", true},
      {".", "\\x", false},
      {".", "C:x", false},
      {".", "\\\\host\\share\\x", false},
      {".", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.webRoot) + " ? " + std::string(c.target));
    EXPECT_EQ(isInsideRoot(c.webRoot, c.target), c.inside);
  }
}

}  // namespace
}  // namespace lumvera
