#include "site/cross_origin_isolation.h"

namespace lumvera {

TableHeaders crossOriginIsolationHeaders() {
  // require-corp rather than credentialless: the site's own files are all
  // same-origin, and only require-corp isolates in every browser that
  // isolates at all.
  return {
      {"Cross-Origin-Embedder-Policy", "require-corp"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
}

}  // namespace lumvera
