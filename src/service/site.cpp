#include "service/site.h"

#include "platform/platform.h"
#include "service/content_types.h"
#include "service/delivery.h"
#include "service/file_names.h"
#include "service/path_rules.h"
#include "service/site_mapping.h"

namespace lumvera {

namespace {

void setSiteHeaders(std::string_view target, Reply& reply) {
  reply.setHeader("Content-Type", mimeType(target));
  reply.setHeader("Cache-Control", "no-store");
  reply.setHeader("X-Content-Type-Options", "nosniff");
}

// The common road in as few calls as the rules allow: the file is opened
// once and its own status read, rather than asked for by name first.
// Returns false when the answer needs the step-by-step road below.
bool serveOpenedTarget(std::string target, const Request& request, Reply& reply) {
  auto opened = platform::openFile(target);
  if (opened.error == platform::FileError::notFound) {
    plainTextError(reply, 404, "404 page not found");
    return true;
  }
  if (opened.error != platform::FileError::none) return false;
  if (opened.file.isDirectory()) {
    target = winpath::join(target, "index.html");
    opened = platform::openFile(target);
    if (opened.error == platform::FileError::notFound ||
        (opened.error == platform::FileError::none && opened.file.isDirectory())) {
      plainTextError(reply, 404, "404 page not found");
      return true;
    }
    if (opened.error != platform::FileError::none) return false;
  }
  setSiteHeaders(target, reply);
  deliverFile(request, target, reply, std::move(opened.file));
  return true;
}

}  // namespace

void handleSite(const std::string& webRoot, const Request& request, Reply& reply) {
  // Outside the root is answered like missing, and without asking the disk.
  auto target = mapToTarget(webRoot, request.decodedPath);
  if (!target) {
    plainTextError(reply, 404, "404 page not found");
    return;
  }
  // Windows takes a device name (COM3, lpt1.txt, nul) as the device in any
  // folder: even asking for its status opens it. Such names and stream names
  // are never files of the site, so they are refused before any call.
  if (hasRefusedFileName(*target)) {
    plainTextError(reply, 404, "404 page not found");
    return;
  }
  if (serveOpenedTarget(*target, request, reply)) return;

  // Files that cannot be opened: ask for the status by name, and let
  // delivery answer for what it cannot open.
  auto status = platform::pathStatus(*target);
  if (status.error != platform::FileError::none) {
    plainTextError(reply, 404, "404 page not found");
    return;
  }
  if (status.isDirectory) {
    // A folder stands for its index file; there is never a listing.
    target = winpath::join(*target, "index.html");
    status = platform::pathStatus(*target);
    if (status.error != platform::FileError::none || status.isDirectory) {
      plainTextError(reply, 404, "404 page not found");
      return;
    }
  }
  setSiteHeaders(*target, reply);
  deliverFile(request, *target, reply);
}

}  // namespace lumvera
