#include "client/url.h"

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace lumvera {
namespace {

// RFC 3986 section 5.2.3.
std::string mergePaths(const UriReference& base, std::string_view referencePath) {
  if (base.authority && base.path.empty()) return "/" + std::string(referencePath);
  auto slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(referencePath);
  return base.path.substr(0, slash + 1) + std::string(referencePath);
}

// Characters a request target may carry as they are (RFC 3986 pchar, "/",
// "?"); "%" stays so that escapes already in the URL pass through unchanged.
bool mayStandInTarget(char c) {
  if (isAsciiLetter(c) || isAsciiDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

std::string encodeForTarget(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (mayStandInTarget(c)) out += c;
    else appendPercentEscape(out, static_cast<unsigned char>(c));
  }
  return out;
}

// A registered name is kept to what a resolver can take; anything else would
// only reach the wire in the "Host" header.
bool isPlainHostName(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

bool isIpv6Literal(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return hexDigitValue(c) >= 0 || c == ':' || c == '.';
  });
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty()) return 80;
  const auto value = parseDigits(text);
  if (!value || text.size() > 5 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

UriReference parseUriReference(std::string_view text) {
  UriReference reference;
  auto schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
    reference.scheme = std::string(text.substr(0, schemeEnd));
    text.remove_prefix(schemeEnd + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    auto authorityEnd = std::min(text.find_first_of("/?#"), text.size());
    reference.authority = std::string(text.substr(0, authorityEnd));
    text.remove_prefix(authorityEnd);
  }
  auto pathEnd = std::min(text.find_first_of("?#"), text.size());
  reference.path = std::string(text.substr(0, pathEnd));
  text.remove_prefix(pathEnd);
  if (text.starts_with('?')) {
    auto queryEnd = std::min(text.find('#'), text.size());
    reference.query = std::string(text.substr(1, queryEnd - 1));
    text.remove_prefix(queryEnd);
  }
  if (text.starts_with('#')) reference.fragment = std::string(text.substr(1));
  return reference;
}

std::string recomposeUri(const UriReference& reference) {
  std::string out;
  if (reference.scheme) out += *reference.scheme + ":";
  if (reference.authority) out += "//" + *reference.authority;
  out += reference.path;
  if (reference.query) out += "?" + *reference.query;
  if (reference.fragment) out += "#" + *reference.fragment;
  return out;
}

std::string removeDotSegments(std::string_view input) {
  std::string output;
  auto dropLastSegment = [&output] {
    auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      auto segmentEnd = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, segmentEnd));
      input.remove_prefix(segmentEnd);
    }
  }
  return output;
}

UriReference resolveReference(const UriReference& base, const UriReference& reference) {
  UriReference target;
  if (reference.scheme) {
    target.scheme = reference.scheme;
    target.authority = reference.authority;
    target.path = removeDotSegments(reference.path);
    target.query = reference.query;
  } else {
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = removeDotSegments(reference.path);
      target.query = reference.query;
    } else {
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        target.path = removeDotSegments(reference.path.starts_with('/')
                                            ? std::string_view(reference.path)
                                            : std::string_view(mergePaths(base, reference.path)));
        target.query = reference.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  target.fragment = reference.fragment;
  return target;
}

std::optional<HttpUrl> parseHttpUrl(std::string_view url) {
  auto reference = parseUriReference(url);
  if (!reference.scheme || !equalsIgnoringAsciiCase(*reference.scheme, "http") || !reference.authority) {
    return std::nullopt;
  }
  std::string_view authority = *reference.authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  HttpUrl result;
  std::string_view portText;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto literal = authority.substr(1, close - 1);
    if (!isIpv6Literal(literal)) return std::nullopt;
    result.host = std::string(literal);
    auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) portText = rest.substr(1);
    result.hostHeader = std::string(authority.substr(0, close + 1));
  } else {
    auto colon = authority.find(':');
    auto host = authority.substr(0, colon);
    if (!isPlainHostName(host)) return std::nullopt;
    result.host = std::string(host);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    result.hostHeader = result.host;
  }
  auto port = parsePort(portText);
  if (!port) return std::nullopt;
  result.port = *port;
  if (!portText.empty()) result.hostHeader += ":" + std::string(portText);

  result.target = reference.path.empty() ? "/" : encodeForTarget(reference.path);
  if (reference.query) result.target += "?" + encodeForTarget(*reference.query);
  return result;
}

}  // namespace lumvera
