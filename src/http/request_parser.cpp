#include "http/request_parser.h"

#include <array>

#include "http/request_target.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

constexpr std::array<bool, 256> tokenTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = isTokenCharacter(static_cast<char>(c));
  return t;
}();
// Characters a Host value may hold: a reg-name, an IP literal and a port.
constexpr std::array<bool, 256> hostTable = asciiByteTable("!$%&'()*+,-.:;=[]_~");
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!tokenTable[c]) return false;
  return true;
}

bool isValidHeaderValue(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool isValidHost(std::string_view s) {
  for (unsigned char c : s)
    if (!hostTable[c]) return false;
  return true;
}

// "HTTP/x.y" with decimal numbers of at most seven digits each.
bool parseVersion(std::string_view text, int& major, int& minor) {
  if (text == "HTTP/1.1") { major = 1; minor = 1; return true; }
  if (text == "HTTP/1.0") { major = 1; minor = 0; return true; }
  if (!text.starts_with("HTTP/")) return false;
  text.remove_prefix(5);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  auto number = [](std::string_view digits, int& out) {
    const auto value = parseDigits(digits);
    if (!value || digits.size() > 7) return false;
    out = static_cast<int>(*value);
    return true;
  };
  return number(text.substr(0, dot), major) && number(text.substr(dot + 1), minor);
}

bool parseContentLength(std::string_view text, std::int64_t& out) {
  const auto value = parseDigits(text);
  if (!value || text.size() > 18) return false;
  out = static_cast<std::int64_t>(*value);
  return true;
}

// Where the head lies in the buffer: after the empty lines before it, up to
// and including the empty line that ends it.
struct HeadBounds {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Finds the head's end, resuming where the last call stopped so that a head
// arriving in small pieces is not scanned again: complete, incomplete or
// headTooLarge.
ParseStatus findHeadEnd(std::string_view buffer, std::size_t* scanned, HeadBounds& bounds) {
  // Empty lines before the request line are tolerated (RFC 9112 2.2). They
  // count towards the head's size limit all the same: otherwise a peer that
  // sends nothing but line ends is buffered without end.
  std::size_t start = 0;
  while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) {
    if (buffer[start] == '\r' && start + 1 < buffer.size() && buffer[start + 1] != '\n') break;
    ++start;
  }
  std::size_t end = std::string_view::npos;
  std::size_t from = start;
  if (scanned && *scanned > from + 2) from = *scanned - 2;
  for (std::size_t pos = buffer.find('\n', from); pos != std::string_view::npos;
       pos = buffer.find('\n', pos + 1)) {
    if (pos + 1 > maxRequestHeadBytes) break;
    if (pos + 1 < buffer.size() && buffer[pos + 1] == '\n') { end = pos + 2; break; }
    if (pos + 2 < buffer.size() && buffer[pos + 1] == '\r' && buffer[pos + 2] == '\n') { end = pos + 3; break; }
  }
  if (end == std::string_view::npos) {
    if (scanned) *scanned = buffer.size();
    return buffer.size() > maxRequestHeadBytes ? ParseStatus::headTooLarge : ParseStatus::incomplete;
  }
  if (scanned) *scanned = 0;
  if (end > maxRequestHeadBytes) return ParseStatus::headTooLarge;
  bounds = {start, end};
  return ParseStatus::complete;
}

// Takes the next line off the head, without its line end.
std::string_view takeLine(std::string_view& head) {
  const auto lf = head.find('\n');
  std::string_view line = head.substr(0, lf);
  head.remove_prefix(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// method SP target SP version.
ParseStatus parseRequestLine(std::string_view line, Request& request) {
  const auto firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return ParseStatus::badRequest;
  const auto secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return ParseStatus::badRequest;
  request.method = line.substr(0, firstSpace);
  request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = line.substr(secondSpace + 1);
  if (!isToken(request.method)) return ParseStatus::badRequest;
  if (!parseVersion(version, request.versionMajor, request.versionMinor)) return ParseStatus::badRequest;
  if (!splitTarget(request)) return ParseStatus::badRequest;
  return ParseStatus::complete;
}

// What the framing checks need to know of the fields beyond the request.
struct FieldSummary {
  int hostCount = 0;
  std::string_view host;
  int transferEncodingCount = 0;
  std::string_view transferEncoding;
  bool hasContentLength = false;
};

// The fields up to the empty line that ends the head.
ParseStatus parseHeaderFields(std::string_view head, Request& request, FieldSummary& fields) {
  bool haveLength = false;
  for (std::string_view field = takeLine(head); !field.empty(); field = takeLine(head)) {
    if (field.front() == ' ' || field.front() == '\t') return ParseStatus::badRequest;  // obsolete folding
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return ParseStatus::badRequest;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimHttpWhiteSpace(field.substr(colon + 1));
    if (!isToken(name)) return ParseStatus::invalidHeaderName;
    if (!isValidHeaderValue(value)) return ParseStatus::invalidHeaderValue;
    request.headers.push_back({name, value});

    if (equalsIgnoringAsciiCase(name, "Host")) {
      ++fields.hostCount;
      fields.host = value;
    } else if (equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
      ++fields.transferEncodingCount;
      fields.transferEncoding = value;
    } else if (equalsIgnoringAsciiCase(name, "Content-Length")) {
      std::int64_t length = 0;
      if (!parseContentLength(value, length)) return ParseStatus::badRequest;
      if (haveLength && length != request.contentLength) return ParseStatus::badRequest;
      haveLength = fields.hasContentLength = true;
      request.contentLength = length;
    } else if (equalsIgnoringAsciiCase(name, "Expect")) {
      request.expect = value;
    }
  }
  return ParseStatus::complete;
}

// How the body is framed, the version and the Host rules, once every field
// has been read.
ParseStatus checkFraming(Request& request, const FieldSummary& fields) {
  if (fields.hostCount > 1) return ParseStatus::badRequest;
  // Either way a peer in between may have framed the body otherwise than
  // this server reads it, so nothing after the head is taken for a request.
  if (fields.transferEncodingCount > 0 && (fields.hasContentLength || !request.isAtLeast11()))
    request.framingIsAmbiguous = true;
  // Transfer-Encoding means nothing to an HTTP/1.0 peer.
  if (fields.transferEncodingCount > 0 && request.isAtLeast11()) {
    if (fields.transferEncodingCount > 1 || !equalsIgnoringAsciiCase(fields.transferEncoding, "chunked"))
      return ParseStatus::unsupportedTransferEncoding;
    request.isChunked = true;
  }
  const bool isPreface = request.method == "PRI" && request.target == "*" &&
                         request.versionMajor == 2 && request.versionMinor == 0;
  if (request.versionMajor != 1 && !isPreface) return ParseStatus::versionNotSupported;
  if (request.isAtLeast11() && fields.hostCount == 0 && !isPreface && request.method != "CONNECT")
    return ParseStatus::missingHost;
  if (fields.hostCount == 1 && !isValidHost(fields.host)) return ParseStatus::malformedHost;
  return ParseStatus::complete;
}

}  // namespace

std::string_view Request::header(std::string_view name) const {
  for (const auto& field : headers)
    if (equalsIgnoringAsciiCase(field.name, name)) return field.value;
  return {};
}

bool Request::headerHasToken(std::string_view name, std::string_view token) const {
  for (const auto& field : headers) {
    if (!equalsIgnoringAsciiCase(field.name, name)) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (equalsIgnoringAsciiCase(trimHttpWhiteSpace(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

ParseResult parseRequestHead(std::string_view buffer, Request& request, std::size_t* scanned) {
  HeadBounds bounds;
  if (const ParseStatus found = findHeadEnd(buffer, scanned, bounds); found != ParseStatus::complete)
    return {found, 0};
  request.reset();
  std::string_view head = buffer.substr(bounds.start, bounds.end - bounds.start);
  FieldSummary fields;
  ParseStatus status = parseRequestLine(takeLine(head), request);
  if (status == ParseStatus::complete) status = parseHeaderFields(head, request, fields);
  if (status == ParseStatus::complete) status = checkFraming(request, fields);
  if (status != ParseStatus::complete) return {status, 0};
  request.expectsContinue = equalsIgnoringAsciiCase(request.expect, "100-continue");
  return {ParseStatus::complete, bounds.end};
}

}  // namespace lumvera
