#include "site/web_root.h"

#include "platform/platform.h"
#include "paths/path_rules.h"

namespace lumvera {

std::string chooseWebDir(const std::optional<std::string>& programPath,
                         const std::function<bool(std::string_view)>& isFolder) {
  if (programPath) {
    std::string besideProgram = winpath::join(winpath::folderPart(*programPath), "web");
    if (isFolder(besideProgram)) return besideProgram;
  }
  if (isFolder("web")) return "web";
  return ".";
}

std::string findWebDir() {
  return chooseWebDir(platform::ownProgramPath(), [](std::string_view path) {
    const platform::PathStatus status = platform::pathStatus(path);
    return status.error == platform::FileError::none && status.isDirectory;
  });
}

bool holdsIndexPage(std::string_view webDir) {
  const platform::PathStatus status = platform::pathStatus(winpath::join(webDir, "index.html"));
  return status.error == platform::FileError::none && !status.isDirectory;
}

std::string missingIndexHint(std::string_view shownFolder) {
  const std::string folder(shownFolder);
  return "提示: 在 " + folder + " 中没有找到 index.html。请先解压全部文件，并让 web 文件夹与程序放在同一个文件夹中。\n" +
         "Note: index.html was not found in " + folder +
         ". Extract all files first, and keep the web folder in the same folder as the program.\n";
}

}  // namespace lumvera
