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
  // The rule is applied to the whole body as it streams by, so no length
  // of body is cut short or held.
  MarkerBodyCheck body;
  const auto status = httpGet(url, 800ms, [&body](std::string_view piece) { body.take(piece); });
  return status == 200 && body.passes();
}

}  // namespace lumvera
