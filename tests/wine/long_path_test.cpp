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
