#include "paths/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace lumvera::winpath {
namespace {

TEST(WindowsPathRules, FindsVolumeNames) {
  struct Case { std::string_view path; std::size_t want; };
  const Case cases[] = {
      {"", 0},
      {"x", 0},
      {"\\x", 0},
      {"/x", 0},
      {":", 0},
      {"C:", 2},
      {"c:x", 2},
      {"C:\\app", 2},
      {"\\:", 2},                      // any character before the colon
      {"\\\\host\\share\\x", 12},      // host and share
      {"//host/share/x", 12},
      {"\\\\host\\share", 12},
      {"\\\\host", 6},
      {"\\\\host\\", 7},
      {"\\\\", 2},
      {"\\\\\\\\", 3},
      {"\\\\.\\C:\\x", 6},             // device namespace
      {"\\\\?\\C:\\x", 6},
      {"\\??\\C:\\x", 6},
      {"\\??\\C:", 6},
      {"//./c:/x", 6},
      {"/\\?/c:", 6},
      {"\\\\.", 3},
      {"\\??", 3},
      {"\\\\.\\", 4},
      {"\\\\.x\\y", 6},                // not a device prefix: a share
      {"\\?\\x", 0},
      {"\\\\.\\UNC\\host\\share\\x", 18},
      {"\\\\.\\unc/host/share", 18},
      {"\\\\.\\UNC", 7},
      {"\\\\.\\UNC\\host", 12},
      {"\\\\.\\UNCx\\y", 8},           // "UNC" must be a whole element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(volumeNameLength(c.path), c.want);
  }
}

TEST(WindowsPathRules, CleansPaths) {
  // stable: cleaning the result again gives it back.
  struct Case { std::string_view path; std::string_view want; bool stable = true; };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"abc", "abc"},
      {"abc/def", "abc\\def"},
      {"a//b", "a\\b"},
      {"a/./b/", "a\\b"},
      {"a/b/../c", "a\\c"},
      {"../a", "..\\a"},
      {"../../a", "..\\..\\a"},
      {"a/../..", ".."},
      {"a/b/../../../c/./d/", "..\\c\\d"},
      {"/", "\\"},
      {"/..", "\\"},
      {"/../a", "\\a"},
      {"/a/b/../../../c", "\\c"},
      {"/...", "\\..."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/a/../..", "C:\\"},
      {"C:a/..", "C:."},
      {"C:..", "C:.."},
      {"//", "\\\\"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"//host/share/", "\\\\host\\share\\"},
      {"//host/share/a/../..", "\\\\host\\share\\"},
      {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
      {"\\\\.\\C:", "\\\\.\\C:"},
      {"\\??\\C:", "\\??\\C:.", false},  // the whole text is the volume name
      {"//./UNC/host/share/../x", "\\\\.\\UNC\\host\\share\\x"},
      // A relative path must not clean into a drive or a device path.
      {"a/../c:", ".\\c:"},
      {"a/../c:/x", ".\\c:\\x"},
      {"./ab:c", ".\\ab:c"},
      {"ab:c", "ab:c"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
      {"/a/../??", "\\.\\??"},
      {"\\??x", "\\??x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string once = clean(c.path);
    EXPECT_EQ(once, c.want);
    if (c.stable) {
      EXPECT_EQ(clean(once), once) << "cleaning twice changes the result";
    }
  }
}

TEST(WindowsPathRules, JoinsPaths) {
  struct Case { std::string_view a, b, want; };
  const Case cases[] = {
      {"C:\\app", "web", "C:\\app\\web"},
      {"C:\\", "web", "C:\\web"},
      {"\\\\host\\share\\", "web", "\\\\host\\share\\web"},
      {"\\\\host\\share", "x", "\\\\host\\share\\x"},
      {"C:", "web", "C:web"},
      {"C:", "\\web", "C:\\web"},
      {"a\\", "\\\\b", "a\\b"},   // no share made of two plain elements
      {"/", "/x", "\\x"},
      {"web", "..\\x", "x"},
      {"web", "", "web"},
      {".", "index.html", "index.html"},
      {".", "..", ".."},
      {"\\", "??\\c:\\x", "\\.\\??\\c:\\x"},
      {"/", "??", "\\.\\??"},
      {"", "a/b", "a\\b"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + std::string(c.b));
    EXPECT_EQ(join(c.a, c.b), c.want);
  }
}

TEST(WindowsPathRules, TakesFolderPart) {
  struct Case { std::string_view path, want; };
  const Case cases[] = {
      {"C:\\app\\launcher.exe", "C:\\app"},
      {"C:\\launcher.exe", "C:\\"},
      {"C:\\app\\\\\\launcher.exe", "C:\\app"},
      {"C:launcher.exe", "C:."},
      {"\\\\host\\share\\launcher.exe", "\\\\host\\share\\"},
      {"//host/share/launcher.exe", "\\\\host\\share\\"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\?\\C:\\app\\launcher.exe", "\\\\?\\C:\\app"},
      {"\\launcher.exe", "\\"},
      {"a/b/launcher.exe", "a\\b"},
      {"launcher.exe", "."},
      {"", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folderPart(c.path), c.want);
  }
}

TEST(WindowsPathRules, TellsAbsolutePaths) {
  struct Case { std::string_view path; bool want; };
  const Case cases[] = {
      {"C:\\x", true},
      {"c:/", true},
      {"\\\\host\\share", true},
      {"\\\\?\\C:\\x", true},
      {"\\??\\C:\\x", true},
      {"C:", false},
      {"C:x", false},
      {"\\x", false},   // rooted on the current drive
      {"x\\y", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isAbsolute(c.path), c.want);
  }
}

}  // namespace
}  // namespace lumvera::winpath
