/*
 * Answers with a fixed plain-text marker body and status 200, marked not to be stored.
 */
#include "service/marker.h"

namespace lumvera {

void handleMarker(const Request&, Reply& reply) {
  reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  reply.setHeader("Cache-Control", "no-store");
  reply.status = 200;
  reply.body.assign(markerReply);
}

}  // namespace lumvera
