// Rules for the path of a request URL, on texts alone: the canonical form the
// route table redirects to, and the ".." element the site refuses.
#pragma once

#include <string>
#include <string_view>

namespace lumvera {

// The canonical form of a received (still percent-encoded) path: rooted,
// lexically cleaned on "/" only, with a trailing "/" kept.
std::string canonicalPath(std::string_view receivedPath);

// True when a decoded path has an element that is exactly "..", with "/" or
// "\" separating elements (Windows reads both).
bool hasDotDotElement(std::string_view decodedPath);

}  // namespace lumvera
