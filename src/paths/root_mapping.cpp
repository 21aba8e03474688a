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
  if (cleaned == "\\" || cleaned == ".") {
    relativePath = "index.html";
  } else if (relativePath.front() == '\\') {
    relativePath.remove_prefix(1);
  }
  if (mayBeReadDifferently(relativePath)) return std::nullopt;

  std::string target = winpath::join(webRoot, relativePath);
  if (!isInsideRoot(webRoot, target)) return std::nullopt;
  return target;
}

}  // namespace lumvera
