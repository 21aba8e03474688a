#include "service/web_root.h"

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

}  // namespace lumvera
