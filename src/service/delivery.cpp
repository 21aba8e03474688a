/*
 * Turns a request and a file already opened for it into a reply whose body stays on disk. deliver
 * applies the URL checks, maps open failures to error statuses, takes Last-Modified from the file
 * time, lets the precondition result end early with 304 or 412, and then picks 416, 206 or 200
 * from the range resolution. Each body piece is some text to send followed by a span of the file.
 * The reply carries these pieces together with the file, which it then owns.
 */
#include "service/delivery.h"

#include <array>
#include <optional>

#include "service/byte_range.h"
#include "service/content_types.h"
#include "service/error_reply.h"
#include "service/http_date.h"
#include "service/preconditions.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

using platform::FileError;

// Splits on both '/' and '\\' and reports whether any element is exactly "..": "a/../b" and
// "a\\..\\b" match, "a..b" and ".../x" do not. The loop runs one past the end so that the last
// element is checked too.
bool hasDotDotElement(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

// Formats the inclusive span, e.g. first 0, length 100, size 1000 give "bytes 0-99/1000".
std::string contentRange(const ByteRange& range, std::int64_t size) {
  std::string text = "bytes ";
  appendDecimal(text, range.first);
  text.push_back('-');
  appendDecimal(text, range.first + range.length - 1);
  text.push_back('/');
  appendDecimal(text, size);
  return text;
}

void setLength(Reply& reply, std::int64_t length) {
  std::string text;
  appendDecimal(text, length);
  reply.setHeader("Content-Length", text);
}

// The site's own headers, on every reply about the file itself. The type is
// left out where no body of that type follows (304).
Reply siteReply(int status, std::string_view contentType) {
  Reply reply;
  reply.headers.reserve(8);
  reply.status = status;
  if (!contentType.empty()) reply.setHeader("Content-Type", contentType);
  reply.setHeader("Cache-Control", "no-store");
  reply.setHeader("X-Content-Type-Options", "nosniff");
  return reply;
}

// The relative "./" resolves, from a target such as "/docs/index.html", to "/docs/"; any query is
// carried over unchanged.
Reply indexRedirect(const Request& request, std::string_view contentType) {
  std::string location = "./";
  if (!request.query.empty()) {
    location.push_back('?');
    location.append(request.query);
  }
  Reply reply = siteReply(301, contentType);
  reply.setHeader("Location", location);
  return reply;
}

// Not found maps to 404 and denied access to 403; every other open error becomes a 500.
Reply openFailure(FileError error) {
  switch (error) {
    case FileError::notFound: return errorReply(404, notFoundText);
    case FileError::accessDenied: return errorReply(403, "403 Forbidden");
    default: return errorReply(500, "500 Internal Server Error");
  }
}

// One part per range in the order asked, each with its own two headers
// (RFC 7233 appendix A), no preamble, and the closing delimiter.
void describeMultipart(Reply& reply, const std::vector<ByteRange>& ranges, std::int64_t size,
                       std::string_view partType) {
  // A fresh boundary is drawn from random bytes for each reply.
  std::array<unsigned char, 30> random{};
  platform::randomBytes(random);
  const std::string boundary = multipartBoundary(random);
  // total ends as the exact body size for Content-Length: each part's header text plus its file
  // bytes, plus the closing delimiter. Parts after the first begin with the CRLF that ends the
  // previous part's data.
  std::int64_t total = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    BodyPiece piece;
    if (i > 0) piece.text = "\r\n";
    piece.text += "--" + boundary + "\r\nContent-Range: " + contentRange(ranges[i], size) +
                  "\r\nContent-Type: " + std::string(partType) + "\r\n\r\n";
    piece.fileOffset = ranges[i].first;
    piece.fileLength = ranges[i].length;
    total += static_cast<std::int64_t>(piece.text.size()) + piece.fileLength;
    reply.filePieces.push_back(std::move(piece));
  }
  BodyPiece closing;
  closing.text = "\r\n--" + boundary + "--\r\n";
  total += static_cast<std::int64_t>(closing.text.size());
  reply.filePieces.push_back(std::move(closing));
  reply.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  setLength(reply, total);
}

}  // namespace

Reply deliver(const Request& request, FoundFile found) {
  // The URL rules answer only for a target that exists, so they come after
  // the open, and before what the open found out.
  const std::string_view path = request.decodedPath;
  // Any ".." element, split on either slash, is refused with 400.
  if (hasDotDotElement(path)) return errorReply(400, "invalid URL path");
  const std::string_view type = mimeType(found.path);
  // Answered even when the file failed to open; the redirect carries the index file's
  // Content-Type.
  if (path.ends_with("/index.html")) return indexRedirect(request, type);
  if (found.openError != FileError::none) return openFailure(found.openError);

  const platform::File& file = found.file;
  const std::int64_t size = file.size();
  // A file time of zero (the epoch itself) says nothing; no validator then.
  std::optional<std::int64_t> modified;
  // Only whole seconds are kept, since HTTP dates have no finer unit; a time at the epoch second
  // with nonzero nanoseconds still counts.
  if (file.modifiedSeconds() != 0 || file.modifiedNanoseconds() != 0) modified = file.modifiedSeconds();
  // The 200, 206, 304 and 412 replies are built here, so they carry Last-Modified when a validator
  // exists; the 416 replies come from errorReply and do not.
  const auto fileReply = [&modified](int status, std::string_view contentType) {
    Reply reply = siteReply(status, contentType);
    if (modified) {
      char date[httpDateLength];
      formatHttpDate(*modified, date);
      reply.setHeader("Last-Modified", std::string_view(date, sizeof date));
    }
    return reply;
  };

  PreconditionHeaders conditions;
  conditions.ifMatch = request.header("If-Match");
  conditions.ifUnmodifiedSince = request.header("If-Unmodified-Since");
  conditions.ifNoneMatch = request.header("If-None-Match");
  conditions.ifModifiedSince = request.header("If-Modified-Since");
  conditions.ifRange = request.header("If-Range");
  const std::string_view rangeHeader = request.header("Range");
  // Only presence is recorded here; the header text is resolved below, and only if the range
  // applies.
  conditions.hasRange = !rangeHeader.empty();
  switch (evaluatePreconditions(request.method, conditions, modified)) {
    case PreconditionOutcome::notModified: return fileReply(304, {});
    case PreconditionOutcome::preconditionFailed: return fileReply(412, type);
    case PreconditionOutcome::proceed: break;
  }

  RangeResolution ranges;
  // ranges stays default-constructed when there is no Range header or rangeApplies rejects it for
  // this method and these conditions.
  if (conditions.hasRange && rangeApplies(request.method, conditions, modified))
    ranges = resolveRanges(rangeHeader, size);
  Reply reply;
  switch (ranges.status) {
    case RangeStatus::invalid:
      return errorReply(416, "invalid range");
    case RangeStatus::noOverlap:
      reply = errorReply(416, "invalid range: failed to overlap");
      reply.setHeader("Content-Range", "bytes */" + std::to_string(size));
      return reply;
    case RangeStatus::partial:
      reply = fileReply(206, type);
      reply.setHeader("Accept-Ranges", "bytes");
      if (ranges.ranges.size() == 1) {
        reply.setHeader("Content-Range", contentRange(ranges.ranges[0], size));
        setLength(reply, ranges.ranges[0].length);
        // A single range needs no framing text: one piece with empty text, from the range's first
        // byte for its length.
        reply.filePieces.push_back({{}, ranges.ranges[0].first, ranges.ranges[0].length});
      } else {
        describeMultipart(reply, ranges.ranges, size, type);
      }
      break;
    case RangeStatus::wholeFile:
      reply = fileReply(200, type);
      reply.setHeader("Accept-Ranges", "bytes");
      setLength(reply, size);
      // The whole file is one piece, from offset 0 for size bytes.
      reply.filePieces.push_back({{}, 0, size});
      break;
  }
  // Reached only for 200 and 206; the reply takes the open file that the pieces' offsets refer to.
  reply.file = std::move(found.file);
  return reply;
}

}  // namespace lumvera
