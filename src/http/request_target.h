// The request target taken apart (RFC 9112 3.2): its form, the authority of
// an absolute- or authority-form target, the path and the query, and the
// path percent-decoded. Socket-free, like the parser that calls it.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"

namespace lumvera {

// Fills request's form, authority, rawPath, query, decodedPath and
// encodedPath from its target (and method); false when the target is
// malformed: empty, a control byte, a broken scheme or percent-escape.
bool splitTarget(Request& request);

// Percent-decodes in into out; false when an escape is invalid.
bool percentDecode(std::string_view in, std::string& out);

}  // namespace lumvera
