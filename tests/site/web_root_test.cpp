#include "site/web_root.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumvera {
namespace {

TEST(ChooseWebDir, PrefersTheFolderBesideTheProgram) {
  struct Case {
    const char* name;
    std::optional<std::string> programPath;
    std::set<std::string, std::less<>> folders;  // everything else is missing or a file
    std::string want;
  };
  const Case cases[] = {
      {"beside the program", "C:\\app\\lumvera.exe", {"C:\\app\\web", "web"}, "C:\\app\\web"},
      {"beside is a file or missing", "C:\\app\\lumvera.exe", {"web"}, "web"},
      {"nothing is a folder", "C:\\app\\lumvera.exe", {}, "."},
      {"drive root", "C:\\lumvera.exe", {"C:\\web"}, "C:\\web"},
      {"share root", "\\\\host\\share\\lumvera.exe", {"\\\\host\\share\\web"}, "\\\\host\\share\\web"},
      {"long-path form", "\\\\?\\C:\\app\\lumvera.exe", {"\\\\?\\C:\\app\\web"}, "\\\\?\\C:\\app\\web"},
      {"no program path", std::nullopt, {"web", "C:\\app\\web"}, "web"},
      {"no program path, no web", std::nullopt, {}, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto isFolder = [&](std::string_view path) { return c.folders.contains(path); };
    EXPECT_EQ(chooseWebDir(c.programPath, isFolder), c.want);
  }
}

}  // namespace
}  // namespace lumvera
