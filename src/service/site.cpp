#include "service/site.h"

#include "platform/platform.h"
#include "service/content_types.h"
#include "service/delivery.h"
#include "service/path_rules.h"
#include "service/site_mapping.h"

namespace lumvera {

void handleSite(const std::string& webRoot, const Request& request, Reply& reply) {
  // Outside the root is answered like missing, and without asking the disk.
  auto target = mapToTarget(webRoot, request.decodedPath);
  if (!target) {
    plainTextError(reply, 404, "404 page not found");
    return;
  }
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
  reply.setHeader("Content-Type", mimeType(*target));
  reply.setHeader("Cache-Control", "no-store");
  reply.setHeader("X-Content-Type-Options", "nosniff");
  deliverFile(request, *target, reply);
}

}  // namespace lumvera
