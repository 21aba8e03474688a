#include "paths/path_rules.h"

#include "text/ascii.h"

namespace lumvera::winpath {
namespace {

// True when path starts with prefix, letters compared without regard to ASCII
// case and either separator matching either, and the prefix is followed by a
// separator or the end of the path.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isSeparator(prefix[i])) {
      if (!isSeparator(path[i])) return false;
    } else if (toAsciiLower(path[i]) != toAsciiLower(prefix[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || isSeparator(path[prefix.size()]);
}

// Host and share: up to the second separator from start on, else everything.
std::size_t shareLength(std::string_view path, std::size_t start) {
  int separators = 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (isSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

std::string withBackslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t volumeNameLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSeparator(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return shareLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (isSeparator(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSeparator(path[1])) return shareLength(path, 2);
  return 0;
}

std::string clean(std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(path);
  const std::string_view volume = path.substr(0, volumeLength);
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return withBackslashes(path);
    return std::string(path) + ".";
  }

  const bool rooted = isSeparator(rest[0]);
  std::string out = rooted ? "\\" : "";
  // Output up to here is made of ".." elements a later ".." must not remove.
  std::size_t fixedLength = out.size();
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > fixedLength) {
        std::size_t w = out.size() - 1;
        while (w > fixedLength && out[w] != '\\') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '\\';
        out += "..";
        fixedLength = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out += '\\';
    out += element;
  }
  if (out.empty()) out = ".";

  // Cleaning must never turn a relative path into one with a drive or device:
  // "a/../c:" would become the drive "c:", "\a\..\??\c:\x" the device path.
  if (volume.empty() && out != rest) {
    const std::string_view firstElement = std::string_view(out).substr(0, out.find('\\'));
    if (firstElement.find(':') != std::string_view::npos) {
      out.insert(0, ".\\");
    } else if (out.size() >= 3 && out[0] == '\\' && out[1] == '?' && out[2] == '?') {
      out.insert(0, "\\.");
    }
  }
  return withBackslashes(volume) + out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : clean(b);
  std::string joined(a);
  if (isSeparator(a.back())) {
    while (!b.empty() && isSeparator(b.front())) b.remove_prefix(1);
    // "\" joined with "??\c:\x" would otherwise read as the device path \??\c:.
    if (a.size() == 1 && hasPrefixFold(b, "??")) joined += ".\\";
  } else if (a.back() != ':') {
    joined += '\\';
  }
  joined += b;
  return clean(joined);
}

std::string folderPart(std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(path);
  std::size_t end = path.size();
  while (end > volumeLength && !isSeparator(path[end - 1])) --end;
  std::string folder = clean(path.substr(volumeLength, end - volumeLength));
  std::string volume = withBackslashes(path.substr(0, volumeLength));
  // A share's volume name alone names its root folder.
  if (folder == "." && volumeLength > 2) return volume;
  return volume + folder;
}

bool isAbsolute(std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(path);
  if (volumeLength == 0) return false;
  if (isSeparator(path[0]) && isSeparator(path[1])) return true;
  return volumeLength < path.size() && isSeparator(path[volumeLength]);
}

}  // namespace lumvera::winpath
