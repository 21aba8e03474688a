#include "site/marker_route.h"

#include "http/marker.h"

namespace lumvera {

namespace {

// Every method gets the same answer: the probe needs nothing else.
Reply markerReply(const Request&) {
  Reply reply;
  reply.setHeader("Content-Type", plainTextType);
  reply.setHeader("Cache-Control", noStore);
  reply.body.assign(markerWord);
  return reply;
}

}  // namespace

Route markerRoute() { return Route{std::string(markerPath), Route::Match::exact, markerReply, true}; }

}  // namespace lumvera
