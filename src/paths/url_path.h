// Rules for the path of a request URL, on texts alone: the canonical form the
// route table redirects to, and the ".." element the site refuses.
#pragma once

#include <string>
#include <string_view>

namespace lumvera {

// The canonical form of a received (still percent-encoded) path: rooted,
// lexically cleaned on "/" only, with a trailing "/" kept.
std::string canonicalPath(std::string_view encodedPath);

// A redirect's location: path, then "?" and the query as received when the
// request had one, so a redirect keeps what the page was asked with.
std::string withQuery(std::string path, std::string_view query);

// True when a decoded path has an element that is exactly "..", with "/" or
// "\" separating elements (Windows reads both).
bool hasDotDotElement(std::string_view decodedPath);

}  // namespace lumvera
