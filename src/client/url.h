// URLs as the HTTP client needs them: RFC 3986 references, their resolution
// against a base, and the parts of an "http" URL that a request is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumvera {

// The five components of a URI reference (RFC 3986 section 3). An absent
// component differs from an empty one ("?" alone is an empty query), which
// resolution depends on.
struct UriReference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const UriReference&) const = default;
};

// Splits text into its components with the regular expression of RFC 3986
// appendix B; every text splits, so this never fails.
UriReference parseUriReference(std::string_view text);

// The text of a reference (RFC 3986 section 5.3).
std::string recomposeUri(const UriReference& reference);

// Removes "." and ".." segments from a path (RFC 3986 section 5.2.4).
std::string removeDotSegments(std::string_view path);

// The target URI of reference, resolved against base (RFC 3986 section 5.2.2,
// strict: a reference with a scheme is taken as absolute).
UriReference resolveReference(const UriReference& base, const UriReference& reference);

// What a request to an "http" URL is made of.
struct HttpUrl {
  std::string host;        // name or address; an IPv6 literal without brackets
  std::uint16_t port = 80;
  std::string hostHeader;  // the authority as sent in "Host": host, and ":port" if the URL names one
  std::string target;      // origin-form request target: path (at least "/") and "?query"
};

// The request parts of an absolute "http" URL (scheme in any case); nullopt
// for another scheme, a missing or malformed host or a bad port. Bytes that
// may not stand in a request target are percent-encoded; a fragment is dropped.
std::optional<HttpUrl> parseHttpUrl(std::string_view url);

}  // namespace lumvera
