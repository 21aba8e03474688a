#include "paths/root_mapping.h"

#include "paths/path_rules.h"

namespace lumvera {
namespace {

// Windows drops trailing dots and spaces from every path element when it opens
// a file, so "..%20" reads as ".." there although it is a plain name to the
// lexical rules; and the system calls take NUL-terminated texts, so a NUL cuts
// the path short ("..%00/x" would name the folder above the web root). A path
// with either is refused rather than trusted to mean what its text says.
bool mayBeReadDifferently(std::string_view relativePath) {
  if (relativePath.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relativePath.size(); ++i) {
    if (i < relativePath.size() && !winpath::isSeparator(relativePath[i])) continue;
    if (i > start) {
      const char last = relativePath[i - 1];
      if (last == '.' || last == ' ') return true;
    }
    start = i + 1;
  }
  return false;
}

// The target below a clean web root for a clean relative path that cannot
// climb (it came from a rooted one): the two joined are clean already, so
// the path is cleaned only once. Empty when the root's form asks for the
// whole join.
std::string joinedWhenClean(std::string_view webRoot, std::string_view relativePath) {
  if (webRoot.empty() || webRoot == "." || winpath::isSeparator(webRoot.back()) || webRoot.back() == ':') return {};
  std::string target;
  target.reserve(webRoot.size() + 1 + relativePath.size());
  target.append(webRoot);
  target.push_back('\\');
  target.append(relativePath);
  return target;
}

}  // namespace

bool isInsideRoot(std::string_view webRoot, std::string_view target) {
  if (webRoot == ".") {
    if (target.empty() || winpath::volumeNameLength(target) != 0 || winpath::isSeparator(target[0])) {
      return false;
    }
    const std::string_view first = target.substr(0, target.find_first_of("\\/"));
    return first != "..";
  }
  if (target == webRoot) return true;
  return target.size() > webRoot.size() && target.starts_with(webRoot) && target[webRoot.size()] == '\\';
}

std::optional<std::string> mapToTarget(std::string_view webRoot, std::string_view requestPath) {
  const std::string cleaned = winpath::clean(requestPath);
  std::string_view relativePath = cleaned;
  // Only a rooted path without a volume is known to hold no ".." once clean.
  bool cannotClimb = cleaned.size() >= 2 && cleaned[0] == '\\' && winpath::volumeNameLength(cleaned) == 0;
  if (cleaned == "\\" || cleaned == ".") {
    relativePath = "index.html";
    cannotClimb = true;
  } else if (relativePath.front() == '\\') {
    relativePath.remove_prefix(1);
  }
  if (mayBeReadDifferently(relativePath)) return std::nullopt;

  std::string target = cannotClimb ? joinedWhenClean(webRoot, relativePath) : std::string();
  if (target.empty()) target = winpath::join(webRoot, relativePath);
  if (!isInsideRoot(webRoot, target)) return std::nullopt;
  return target;
}

}  // namespace lumvera
