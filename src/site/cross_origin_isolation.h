// The headers that make the site's pages cross-origin isolated: a page of
// it then shares its browsing context group with no other origin's pages
// and embeds only what allows it, and so gets SharedArrayBuffer and with it
// WebAssembly threads. A loopback origin is a secure context, so this holds
// over plain HTTP.
#pragma once

#include "site/routes.h"

namespace lumvera {

// Cross-Origin-Embedder-Policy, -Opener-Policy and -Resource-Policy, for the
// route table to set on every reply of the site.
TableHeaders crossOriginIsolationHeaders();

}  // namespace lumvera
