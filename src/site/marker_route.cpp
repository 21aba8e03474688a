#include "site/marker_route.h"

#include "http/marker.h"

namespace lumvera {

namespace {

// Every method gets the same answer: the probe needs nothing else.
Reply markerReply(const Request&) {
  Reply reply;
  reply.addHeader("Cache-Control", HeaderValue::lasting(noStore));
  reply.addHeader("Content-Type", HeaderValue::lasting(plainTextType));
  reply.body.assign(markerWord);
  return reply;
}

}  // namespace

// The probe reads its reply byte for byte: the table's headers are not for it.
Route markerRoute() { return Route{std::string(markerPath), Route::Match::exact, markerReply, true, false}; }

}  // namespace lumvera
