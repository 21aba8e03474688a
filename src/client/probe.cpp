#include "client/probe.h"

#include <chrono>
#include <string>

#include "client/http_client.h"
#include "client/marker_acceptance.h"
#include "http/marker.h"

namespace lumvera {

bool probeRunningInstance(std::string_view port) {
  using namespace std::chrono_literals;
  // Plain concatenation: the port text is neither parsed nor reformatted.
  auto url = "http://127.0.0.1:" + std::string(port) + std::string(markerPath);
  auto reply = httpGet(url, 800ms);
  return reply && isMarkerReply(reply->status, reply->body);
}

}  // namespace lumvera
