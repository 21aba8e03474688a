#include "service/site.h"

#include <optional>

#include "paths/path_rules.h"
#include "platform/platform.h"
#include "service/delivery.h"
#include "service/error_reply.h"
#include "service/file_names.h"
#include "service/site_mapping.h"

namespace lumvera {

namespace {

using platform::FileError;

// Opens what path names: the file, or for a folder its index file; a folder
// is never listed. nullopt when there is nothing to serve. A file that is
// there but cannot be opened comes back with the reason, for delivery to
// answer once the URL rules have had their say.
std::optional<FoundFile> openFound(std::string path) {
  for (bool isIndex = false;; isIndex = true) {
    platform::OpenedFile opened = platform::openFile(path);
    bool isFolder = false;
    if (opened.error == FileError::none) {
      isFolder = opened.file.isDirectory();
    } else if (opened.error == FileError::notFound) {
      return std::nullopt;
    } else {
      // There but not to be opened (no permission, a socket): whether it is
      // a folder is asked by name.
      const platform::PathStatus status = platform::pathStatus(path);
      if (status.error != FileError::none) return std::nullopt;
      isFolder = status.isDirectory;
    }
    if (!isFolder) return FoundFile{std::move(path), std::move(opened.file), opened.error};
    // A folder named like the index file is no index file.
    if (isIndex) return std::nullopt;
    path = winpath::join(path, "index.html");
  }
}

}  // namespace

Reply serveSite(const Request& request, const Site& site) {
  // Outside the root is answered like missing, and without asking the disk.
  const std::optional<std::string> target = mapToTarget(site.webRoot, request.decodedPath);
  if (!target) return errorReply(404, notFoundText);
  // Windows takes a device name (COM3, lpt1.txt, nul) as the device in any
  // folder: even asking for its status opens it. Such names and stream names
  // are never files of the site, so they are refused before any call.
  if (hasRefusedFileName(*target)) return errorReply(404, notFoundText);
  std::optional<FoundFile> found = openFound(*target);
  if (!found) return errorReply(404, notFoundText);
  return deliver(request, std::move(*found));
}

}  // namespace lumvera
