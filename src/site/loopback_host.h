// Whether a request names this machine. A page elsewhere can make its own
// name resolve to 127.0.0.1 (DNS rebinding) and then read our replies as
// its own origin; its requests still carry its name, so the site answers
// only requests that name a loopback address or "localhost".
#pragma once

#include <string_view>

#include "http/request.h"

namespace lumvera {

// Whether host (a Host value or an absolute-form authority, port included)
// is "localhost" (any case, one trailing dot allowed), an IPv4 address in
// 127.0.0.0/8 in strict dotted-decimal form, or an IPv6 literal equal to
// ::1, followed by no port or ":" and decimal digits. False for every other
// spelling: names below localhost, numbers in other bases, percent-escapes,
// zone identifiers, IPv4-mapped addresses and the empty host.
bool isLoopbackHost(std::string_view host);

// Whether the request may be served by the site: the host it names (its
// absolute-form target's, else its Host header's) is a loopback host, or it
// names none and is HTTP/1.0.
bool namesLoopbackHost(const Request& request);

}  // namespace lumvera
