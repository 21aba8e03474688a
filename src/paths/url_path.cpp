#include "paths/url_path.h"

#include "paths/path_rules.h"

namespace lumvera {

std::string canonicalPath(std::string_view received) {
  std::string out;
  out.reserve(received.size() + 1);
  out.push_back('/');
  // Cleaning on "/" only: empty and "." segments go, ".." takes the last
  // segment back and never climbs above the root.
  std::size_t pos = 0;
  while (pos < received.size()) {
    const auto slash = received.find('/', pos);
    const std::string_view segment =
        received.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    pos = slash == std::string_view::npos ? received.size() : slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (out.size() > 1) {
        out.pop_back();  // the "/" after the last segment
        out.resize(out.rfind('/') + 1);
      }
      continue;
    }
    out.append(segment);
    out.push_back('/');
  }
  if (out.size() > 1 && !received.ends_with('/')) out.pop_back();
  return out;
}

std::string withQuery(std::string path, std::string_view query) {
  if (!query.empty()) {
    path.push_back('?');
    path.append(query);
  }
  return path;
}

bool hasDotDotElement(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !winpath::isSeparator(path[i])) continue;
    if (path.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

}  // namespace lumvera
