// Finds the file that a program name such as "rundll32" starts, the way the
// Windows layer must before it starts a process: over "PATHEXT" and "path",
// refusing a match in the current folder. Pure logic over an environment and
// a file-status function, so it runs the same everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumvera::platform {

struct SearchFileInfo {
  bool exists = false;
  bool isDirectory = false;
  std::uint64_t volume = 0;
  std::uint64_t fileId = 0;
};

struct ProgramSearchEnvironment {
  // The value of an environment variable, the name matched regardless of case;
  // empty when it does not exist.
  std::function<std::optional<std::string>(std::string_view name)> getVariable;
  // The status of a path, links not followed.
  std::function<SearchFileInfo(const std::string& path)> fileInfo;
  std::string currentFolder;
};

// The absolute path of the file to start for name, which must hold none of
// ":", "\" and "/". Empty when nothing is found, when a match in the current
// folder (or through a relative "path" entry) is not the file that the first
// absolute match names, or when name is not a bare name.
std::optional<std::string> searchProgram(std::string_view name, const ProgramSearchEnvironment& env);

}  // namespace lumvera::platform
