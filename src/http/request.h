// A parsed HTTP/1 request head. Every view points into the bytes the reader
// that parsed it (RequestReader) read, which stay until the request is
// finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumvera {

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

enum class TargetForm { origin, absolute, authority, asterisk };

struct Request {
  std::string_view method;
  std::string_view target;  // the request target exactly as received
  TargetForm form = TargetForm::origin;
  std::string_view authority;  // host and port of an absolute- or authority-form target
  int versionMajor = 1;
  int versionMinor = 1;
  std::vector<HeaderField> headers;

  std::string_view rawPath;  // percent-encoded, without the query
  std::string_view query;    // after the first "?", empty when none
  // The path percent-encoded: rawPath as it arrived, or encoded anew from
  // decodedPath when rawPath holds characters a path may not.
  std::string encodedPath;
  std::string decodedPath;   // percent-escapes decoded

  std::int64_t contentLength = 0;
  bool isChunked = false;  // the body comes in chunks, whatever contentLength says
  // "Transfer-Encoding" beside "Content-Length", or on HTTP/1.0: where the
  // body ends cannot be trusted, so the request is answered and the
  // connection closed after the reply (RFC 9112 6.1).
  bool framingIsAmbiguous = false;
  bool expectsContinue = false;
  std::string_view expect;

  bool isAtLeast11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }
  bool isHead() const { return method == "HEAD"; }
  bool hasBody() const { return isChunked || contentLength != 0 || framingIsAmbiguous; }

  // What reset keeps of the room a request grew: as much as an ordinary
  // request needs. A request is used again for the next one, and one head
  // of 200,000 fields or a 1 MiB path would otherwise stay with it.
  static constexpr std::size_t keptHeaderFields = 64;
  static constexpr std::size_t keptPathBytes = 4096;

  // Empties the request for the next one, keeping what it has allocated up
  // to the sizes above.
  void reset() {
    method = target = authority = rawPath = query = expect = {};
    form = TargetForm::origin;
    versionMajor = versionMinor = 1;
    if (headers.capacity() > keptHeaderFields) std::vector<HeaderField>().swap(headers);
    else headers.clear();
    if (encodedPath.capacity() > keptPathBytes) std::string().swap(encodedPath);
    else encodedPath.clear();
    if (decodedPath.capacity() > keptPathBytes) std::string().swap(decodedPath);
    else decodedPath.clear();
    contentLength = 0;
    isChunked = false;
    framingIsAmbiguous = false;
    expectsContinue = false;
  }

  // The first value of a header, matched without regard to ASCII case;
  // empty when absent.
  std::string_view header(std::string_view name) const;
  // Whether a comma-separated header (such as Connection) holds the token.
  bool headerHasToken(std::string_view name, std::string_view token) const;
};

}  // namespace lumvera
