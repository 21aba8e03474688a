#include <gtest/gtest.h>

#include "platform/windows/long_path.h"

namespace lumvera::platform::windows {
namespace {

TEST(ExtendedLengthPath, PrefixesDriveAndSharePathsAndLeavesTheRest) {
  struct Case {
    std::wstring_view fullPath;
    std::wstring_view want;
  };
  const Case cases[] = {
      {L"C:\\apps\\lumvera\\web\\index.html", L"\\\\?\\C:\\apps\\lumvera\\web\\index.html"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\web\\a.js", L"\\\\?\\UNC\\server\\share\\web\\a.js"},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      // Already in a form the system takes as it is.
      {L"\\\\?\\C:\\web\\a.js", L"\\\\?\\C:\\web\\a.js"},
      {L"\\\\?\\UNC\\server\\share\\a.js", L"\\\\?\\UNC\\server\\share\\a.js"},
      {L"\\\\.\\CON", L"\\\\.\\CON"},
      {L"\\\\.", L"\\\\."},
      {L"\\??\\C:\\web", L"\\??\\C:\\web"},
      // Not full, or with "/", which the prefixed form would keep in a name.
      {L"web\\a.js", L"web\\a.js"},
      {L"C:web", L"C:web"},
      {L"\\web", L"\\web"},
      {L"C:/web/a.js", L"C:/web/a.js"},
      {L"//server/share", L"//server/share"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.fullPath), c.want);
  }
}

}  // namespace
}  // namespace lumvera::platform::windows

namespace lumvera::platform::windows {
namespace {

TEST(EntersDeviceNamespace, OnlyWhenThePathDidNotNameTheDeviceItself) {
  struct Case {
    std::wstring_view path;
    std::wstring_view fullPath;  // as GetFullPathNameW gives it on Windows 10
    bool refused;
  };
  const Case cases[] = {
      {L"C:\\app\\web\\COM3", L"\\\\.\\COM3", true},
      {L"C:\\app\\web\\lpt1.txt", L"\\\\.\\lpt1", true},
      {L"web\\nul", L"\\\\.\\nul", true},
      {L"C:/app/web/CON", L"\\\\.\\CON", true},
      {L"\\\\server\\share\\aux", L"\\\\.\\aux", true},
      // Named by the caller itself.
      {L"\\\\.\\COM3", L"\\\\.\\COM3", false},
      {L"//./COM3", L"\\\\.\\COM3", false},
      {L"\\\\?\\C:\\web\\a.js", L"\\\\?\\C:\\web\\a.js", false},
      {L"\\??\\C:\\web", L"\\??\\C:\\web", false},
      // Plain files.
      {L"C:\\app\\web\\COM3.js", L"C:\\app\\web\\COM3.js", false},
      {L"C:\\app\\web\\console.js", L"C:\\app\\web\\console.js", false},
      {L"\\\\server\\share\\a.js", L"\\\\server\\share\\a.js", false},
      {L"\\\\.", L"\\\\.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entersDeviceNamespace(c.path, c.fullPath), c.refused)
        << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
}  // namespace lumvera::platform::windows
