#include "platform/program_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "paths/path_rules.h"

namespace lumvera::platform {
namespace {

namespace fs = std::filesystem;

// A folder tree on this machine stands in for drive C:. "C:\x" and "\x" name
// <root>/x, a relative path names <root>/work/<path>, the current folder is
// C:\work unless a case says otherwise.
class ProgramSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "program_search_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "work");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path local(std::string_view windowsPath) const {
    std::string rest(windowsPath);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    if (rest.starts_with("C:/") || rest.starts_with("c:/")) return root_ / rest.substr(3);
    if (rest.starts_with("/") && !rest.starts_with("//")) return root_ / rest.substr(1);
    if (winpath::volumeNameLength(windowsPath) == 0) return root_ / "work" / rest;
    return {};
  }

  SearchFileInfo fileInfo(const std::string& windowsPath) const {
    const fs::path path = local(windowsPath);
    struct stat status {};
    if (path.empty() || lstat(path.c_str(), &status) != 0) return {};
    return {true, S_ISDIR(status.st_mode), static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino)};
  }

  void createFile(std::string_view relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "program";
  }

  fs::path root_;
};

TEST_F(ProgramSearch, FollowsExtensionsPathAndTheCurrentFolderRule) {
  struct Case {
    const char* description;
    std::vector<std::string> files;    // below the root, "/" separated
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> hardLinks;  // new name, existing file
    std::vector<std::pair<std::string, std::string>> symbolicLinks;
    std::map<std::string, std::string> variables;  // names as spelt here
    std::optional<std::string> want;
    std::string currentFolder = "C:\\work";
    std::string name = "rundll32";
  };
  const Case cases[] = {
      {"found through path", {"sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:\\sys"}}, "C:\\sys\\rundll32.exe"},
      {"entries are joined and cleaned", {"sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:/sys/"}},
       "C:\\sys\\rundll32.exe"},
      {"no path variable", {"sys/rundll32.exe"}, {}, {}, {}, {}, std::nullopt},
      {"no folder holds a match", {"sys/other.exe"}, {}, {}, {}, {{"path", "C:\\sys;C:\\bin"}}, std::nullopt},
      {"later folders are searched", {"sys/rundll32.exe"}, {"empty"}, {}, {}, {{"path", "C:\\empty;C:\\sys"}},
       "C:\\sys\\rundll32.exe"},
      {"without PATHEXT .com comes before .exe", {"sys/rundll32.exe", "sys/rundll32.com"}, {}, {}, {},
       {{"path", "C:\\sys"}}, "C:\\sys\\rundll32.com"},
      {"empty PATHEXT is the default list", {"sys/rundll32.exe", "sys/rundll32.com"}, {}, {}, {},
       {{"path", "C:\\sys"}, {"PATHEXT", ""}}, "C:\\sys\\rundll32.com"},
      {"PATHEXT order, empties dropped", {"sys/rundll32.exe", "sys/rundll32.com"}, {}, {}, {},
       {{"path", "C:\\sys"}, {"PATHEXT", ";.EXE;;.COM"}}, "C:\\sys\\rundll32.exe"},
      {"PATHEXT lower-cased, dots added", {"sys/rundll32.bat"}, {}, {}, {},
       {{"path", "C:\\sys"}, {"PATHEXT", "Bat"}}, "C:\\sys\\rundll32.bat"},
      {"PATHEXT without entries tries the bare name", {"sys/rundll32"}, {}, {}, {},
       {{"path", "C:\\sys"}, {"PATHEXT", ";;"}}, "C:\\sys\\rundll32"},
      {"the bare name is no candidate beside a list", {"sys/rundll32"}, {}, {}, {}, {{"path", "C:\\sys"}},
       std::nullopt},
      {"a folder is no match", {"sys/rundll32.exe"}, {"sys/rundll32.com"}, {}, {}, {{"path", "C:\\sys"}},
       "C:\\sys\\rundll32.exe"},
      {"quoted entry keeps its semicolon", {"my;dir/rundll32.exe"}, {}, {}, {}, {{"path", "\"C:\\my;dir\""}},
       "C:\\my;dir\\rundll32.exe"},
      {"another file in the current folder refuses",
       {"work/rundll32.exe", "sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:\\sys"}}, std::nullopt},
      {"the current folder's match counts even with a later extension",
       {"work/rundll32.bat", "sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:\\sys"}}, std::nullopt},
      {"the current folder is the path folder", {"sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:\\sys"}},
       "C:\\sys\\rundll32.exe", "C:\\sys"},
      {"a hard link in the current folder is the same file", {"sys/rundll32.exe"}, {},
       {{"work/rundll32.exe", "sys/rundll32.exe"}}, {}, {{"path", "C:\\sys"}}, "C:\\sys\\rundll32.exe"},
      {"a symbolic link in the current folder is another file", {"sys/rundll32.exe"}, {}, {},
       {{"work/rundll32.exe", "sys/rundll32.exe"}}, {{"path", "C:\\sys"}}, std::nullopt},
      {"the opt-out variable, even empty, skips the current folder", {"work/rundll32.exe", "sys/rundll32.exe"},
       {}, {}, {}, {{"path", "C:\\sys"}, {"NoDefaultCurrentDirectoryInExePath", ""}}, "C:\\sys\\rundll32.exe"},
      {"empty entries and empty quotes are skipped", {"work/rundll32.exe", "sys/rundll32.exe"}, {}, {}, {},
       {{"path", ";\"\";C:\\sys;"}, {"NoDefaultCurrentDirectoryInExePath", "1"}}, "C:\\sys\\rundll32.exe"},
      {"a relative entry's match refuses another file", {"work/bin/rundll32.exe", "sys/rundll32.exe"}, {}, {},
       {}, {{"path", "bin;C:\\sys"}}, std::nullopt},
      {"a relative entry's match accepts the same file", {"work/bin/rundll32.exe"}, {}, {}, {},
       {{"path", "bin;C:\\work\\bin"}}, "C:\\work\\bin\\rundll32.exe"},
      {"a relative entry alone is never started", {"work/bin/rundll32.exe"}, {}, {}, {}, {{"path", "bin"}},
       std::nullopt},
      {"a rooted entry without a drive is relative", {"sys/rundll32.exe"}, {}, {}, {},
       {{"path", "\\sys;C:\\sys"}}, "C:\\sys\\rundll32.exe"},
      {"the end of the list fails with a refused match", {"work/rundll32.exe"}, {}, {}, {}, {{"path", "."}},
       std::nullopt},
      {"a name with a separator is not searched", {"sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:\\sys"}},
       std::nullopt, "C:\\work", "sys\\rundll32"},
      {"a name with a drive is not searched", {"sys/rundll32.exe"}, {}, {}, {}, {{"path", "C:\\sys"}},
       std::nullopt, "C:\\work", "C:rundll32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    for (const auto& file : c.files) createFile(file);
    for (const auto& folder : c.folders) fs::create_directories(root_ / folder);
    for (const auto& [name, target] : c.hardLinks) fs::create_hard_link(root_ / target, root_ / name);
    for (const auto& [name, target] : c.symbolicLinks) fs::create_symlink(root_ / target, root_ / name);

    const ProgramSearchEnvironment env{
        [&](std::string_view name) -> std::optional<std::string> {
          for (const auto& [key, value] : c.variables) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
              return value;
            }
          }
          return std::nullopt;
        },
        [&](const std::string& path) { return fileInfo(path); },
        c.currentFolder,
    };
    EXPECT_EQ(searchProgram(c.name, env), c.want);
  }
}

}  // namespace
}  // namespace lumvera::platform
