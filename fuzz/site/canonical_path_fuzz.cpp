// The canonical path and the route choice. The first byte picks a method;
// the rest is the request target as it would arrive on the request line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/marker.h"
#include "site/loopback_host.h"
#include "http/request_parser.h"
#include "paths/url_path.h"
#include "site/marker_route.h"
#include "site/routes.h"

using namespace lumvera;

namespace {

constexpr std::string_view methods[] = {"GET", "HEAD", "POST", "OPTIONS", "CONNECT", "PRI", "DELETE", "PUT"};

void checkCanonical(std::string_view received) {
  const std::string canonical = canonicalPath(received);
  FUZZ_CHECK(!canonical.empty() && canonical.front() == '/');
  FUZZ_CHECK(canonicalPath(canonical) == canonical);
  // Clean: no empty segment but a trailing one, no "." or ".." segment.
  FUZZ_CHECK(canonical.find("//") == std::string::npos);
  const std::string_view view = canonical;
  FUZZ_CHECK(view.find("/./") == std::string_view::npos && !view.ends_with("/."));
  FUZZ_CHECK(view.find("/../") == std::string_view::npos && !view.ends_with("/.."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkCanonical(input);
  if (size == 0) return 0;

  const std::string_view method = methods[data[0] % std::size(methods)];
  const std::string_view target = input.substr(1);
  // Only targets that can stand on a request line reach dispatch.
  if (target.find_first_of(" \r\n") != std::string_view::npos) return 0;
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  Request request;
  if (parseRequestHead(head, request).status != ParseStatus::complete) return 0;
  checkCanonical(request.encodedPath);

  bool siteRan = false;
  std::string sitePath;
  const Handler site = [&](const Request& r) {
    siteRan = true;
    sitePath = r.encodedPath;
    Reply reply;
    reply.status = 299;
    return reply;
  };
  const Routes routes{markerRoute(), Route{"/", Route::Match::prefix, site}};
  const Reply reply = dispatch(request, routes);

  if (request.form == TargetForm::asterisk) {
    FUZZ_CHECK(!siteRan);
    FUZZ_CHECK(reply.status == (request.method == "OPTIONS" ? 200 : 400));
    return 0;
  }
  if (request.method == "CONNECT") {
    // Used as received: never redirected.
    FUZZ_CHECK(reply.status != 307);
    if (request.form == TargetForm::authority) FUZZ_CHECK(reply.status == 404 && !siteRan);
    return 0;
  }
  const bool isCanonical = canonicalPath(request.encodedPath) == request.encodedPath;
  if (!isCanonical) {
    FUZZ_CHECK(reply.status == 307 && !siteRan);
    const HeaderValue* found = reply.findHeader("Location");
    FUZZ_CHECK(found != nullptr && found->view().starts_with('/'));
    const std::string_view location = found->view();
    const std::string_view path = location.substr(0, location.find('?'));
    FUZZ_CHECK(canonicalPath(path) == path);
    FUZZ_CHECK(path == canonicalPath(request.encodedPath));
    return 0;
  }
  // A canonical path reaches exactly one handler, the marker or the site,
  // unless an absolute-form target names another host than this machine.
  if (siteRan) {
    FUZZ_CHECK(reply.status == 299);
    FUZZ_CHECK(sitePath == request.encodedPath);
  } else if (reply.status == 403) {
    FUZZ_CHECK(request.form == TargetForm::absolute && !isLoopbackHost(request.authority));
  } else {
    FUZZ_CHECK(reply.status == 200 && reply.body == markerWord);
    FUZZ_CHECK(request.decodedPath == markerPath);
  }
  return 0;
}
