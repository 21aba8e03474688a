#include "platform/program_search.h"

#include <algorithm>
#include <vector>

#include "paths/path_rules.h"
#include "text/ascii.h"

namespace lumvera::platform {
namespace {

struct Match {
  std::string path;
  SearchFileInfo info;
};

std::vector<std::string> extensionList(const ProgramSearchEnvironment& env) {
  const auto value = env.getVariable("PATHEXT");
  if (!value || value->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  std::size_t start = 0;
  while (start <= value->size()) {
    const std::size_t end = std::min(value->find(';', start), value->size());
    std::string extension = value->substr(start, end - start);
    start = end + 1;
    if (extension.empty()) continue;
    for (char& c : extension) c = toAsciiLower(c);
    if (extension.front() != '.') extension.insert(0, ".");
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

// The entries of a "path" value: split at ";" outside double quotes, the
// quotes removed, empty entries skipped.
std::vector<std::string> pathEntries(std::string_view value) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

std::optional<Match> findInFolder(std::string_view folder, std::string_view name,
                                  const std::vector<std::string>& extensions,
                                  const ProgramSearchEnvironment& env) {
  const auto tryCandidate = [&](const std::string& fileName) -> std::optional<Match> {
    std::string path = winpath::join(folder, fileName);
    const SearchFileInfo info = env.fileInfo(path);
    if (!info.exists || info.isDirectory) return std::nullopt;
    return Match{std::move(path), info};
  };
  if (extensions.empty()) return tryCandidate(std::string(name));
  for (const auto& extension : extensions) {
    if (auto match = tryCandidate(std::string(name) + extension)) return match;
  }
  return std::nullopt;
}

bool isSameFile(const SearchFileInfo& a, const SearchFileInfo& b) {
  return a.volume == b.volume && a.fileId == b.fileId;
}

}  // namespace

std::optional<std::string> searchProgram(std::string_view name, const ProgramSearchEnvironment& env) {
  if (name.empty() || name.find_first_of(":\\/") != std::string_view::npos) return std::nullopt;
  const std::vector<std::string> extensions = extensionList(env);

  // A program planted in the current folder must not be started in place of
  // the system's; it is only accepted when it is that very file.
  std::optional<Match> refused;
  if (!env.getVariable("NoDefaultCurrentDirectoryInExePath")) {
    refused = findInFolder(env.currentFolder, name, extensions, env);
  }

  const auto path = env.getVariable("path");
  if (!path) return std::nullopt;
  for (const auto& folder : pathEntries(*path)) {
    auto match = findInFolder(folder, name, extensions, env);
    if (!match) continue;
    if (refused && !isSameFile(refused->info, match->info)) return std::nullopt;
    if (winpath::isAbsolute(match->path)) return std::move(match->path);
    if (!refused) refused = std::move(match);
  }
  return std::nullopt;
}

}  // namespace lumvera::platform
