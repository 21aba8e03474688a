#include "service/delivery.h"

#include <array>

#include "platform/platform.h"
#include "service/byte_range.h"
#include "service/file_names.h"
#include "service/http_date.h"
#include "service/path_rules.h"
#include "service/preconditions.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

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

void answerOpenFailure(Reply& reply, platform::FileError error) {
  switch (error) {
    case platform::FileError::notFound: deliveryError(reply, 404, "404 page not found"); break;
    case platform::FileError::accessDenied: deliveryError(reply, 403, "403 Forbidden"); break;
    default: deliveryError(reply, 500, "500 Internal Server Error"); break;
  }
}

// One part per range in the order asked, each with its own two headers
// (RFC 7233 appendix A), no preamble, and the closing delimiter.
void describeMultipart(Reply& reply, const std::vector<ByteRange>& ranges, std::int64_t size) {
  std::array<unsigned char, 30> random{};
  platform::randomBytes(random);
  const std::string boundary = multipartBoundary(random);
  const std::string* type = reply.findHeader("Content-Type");
  const std::string partType = type ? *type : std::string();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    BodyPiece piece;
    if (i > 0) piece.text = "\r\n";
    piece.text += "--" + boundary + "\r\nContent-Range: " + contentRange(ranges[i], size) +
                  "\r\nContent-Type: " + partType + "\r\n\r\n";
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

void deliveryError(Reply& reply, int status, std::string_view text) {
  reply.removeHeader("Cache-Control");
  reply.removeHeader("Content-Encoding");
  reply.removeHeader("Etag");
  reply.removeHeader("Last-Modified");
  plainTextError(reply, status, text);
}

void deliverFile(const Request& request, std::string_view target, Reply& reply,
                 std::optional<platform::File> alreadyOpen) {
  const std::string_view path = request.decodedPath;
  if (hasDotDotElement(path)) {
    deliveryError(reply, 400, "invalid URL path");
    return;
  }
  if (path.ends_with("/index.html")) {
    std::string location = "./";
    if (!request.query.empty()) {
      location.push_back('?');
      location.append(request.query);
    }
    reply.status = 301;
    reply.setHeader("Location", location);
    return;
  }

  platform::OpenedFile opened;
  if (alreadyOpen) {
    opened.file = std::move(*alreadyOpen);
  } else {
    if (hasRefusedFileName(target)) {
      deliveryError(reply, 404, "404 page not found");
      return;
    }
    opened = platform::openFile(target);
    if (opened.error != platform::FileError::none) {
      answerOpenFailure(reply, opened.error);
      return;
    }
  }
  if (opened.file.isDirectory()) {
    deliveryError(reply, 404, "404 page not found");
    return;
  }
  const platform::File& file = opened.file;
  const std::int64_t size = file.size();

  // A file time of zero (the epoch itself) says nothing; no validator then.
  std::optional<std::int64_t> modified;
  if (file.modifiedSeconds() != 0 || file.modifiedNanoseconds() != 0) {
    modified = file.modifiedSeconds();
    char date[httpDateLength];
    formatHttpDate(*modified, date);
    reply.setHeader("Last-Modified", std::string_view(date, sizeof date));
  }

  PreconditionHeaders conditions;
  conditions.ifMatch = request.header("If-Match");
  conditions.ifUnmodifiedSince = request.header("If-Unmodified-Since");
  conditions.ifNoneMatch = request.header("If-None-Match");
  conditions.ifModifiedSince = request.header("If-Modified-Since");
  conditions.ifRange = request.header("If-Range");
  const std::string_view rangeHeader = request.header("Range");
  conditions.hasRange = !rangeHeader.empty();
  switch (evaluatePreconditions(request.method, conditions, modified)) {
    case PreconditionOutcome::notModified:
      reply.status = 304;
      reply.removeHeader("Content-Type");
      reply.removeHeader("Content-Length");
      reply.removeHeader("Content-Encoding");
      return;
    case PreconditionOutcome::preconditionFailed:
      reply.status = 412;
      return;
    case PreconditionOutcome::proceed:
      break;
  }

  RangeResolution ranges;
  if (conditions.hasRange && rangeApplies(request.method, conditions, modified))
    ranges = resolveRanges(rangeHeader, size);
  switch (ranges.status) {
    case RangeStatus::invalid:
      deliveryError(reply, 416, "invalid range");
      return;
    case RangeStatus::noOverlap:
      reply.setHeader("Content-Range", "bytes */" + std::to_string(size));
      deliveryError(reply, 416, "invalid range: failed to overlap");
      return;
    case RangeStatus::partial:
      reply.status = 206;
      reply.setHeader("Accept-Ranges", "bytes");
      if (ranges.ranges.size() == 1) {
        reply.setHeader("Content-Range", contentRange(ranges.ranges[0], size));
        setLength(reply, ranges.ranges[0].length);
        reply.filePieces.push_back({{}, ranges.ranges[0].first, ranges.ranges[0].length});
      } else {
        describeMultipart(reply, ranges.ranges, size);
      }
      break;
    case RangeStatus::wholeFile:
      reply.status = 200;
      reply.setHeader("Accept-Ranges", "bytes");
      setLength(reply, size);
      reply.filePieces.push_back({{}, 0, size});
      break;
  }
  reply.file = std::move(opened.file);
}

}  // namespace lumvera
