#include "site/delivery.h"

#include <array>
#include <optional>

#include "http/byte_range.h"
#include "site/content_types.h"
#include "site/entity_tag.h"
#include "http/error_reply.h"
#include "http/http_date.h"
#include "http/preconditions.h"
#include "text/ascii.h"

namespace lumvera {

namespace {

using platform::FileError;

constexpr std::string_view noCache = "no-cache";

// The calls the wire reads and closes a file body with.
constexpr BodyFile::Calls platformFileCalls{&platform::readFileAt, &platform::closeFile};

Reply openFailure(FileError error) {
  switch (error) {
    case FileError::notFound: return errorReply(404, notFoundText);
    case FileError::accessDenied: return errorReply(403, "403 Forbidden");
    default: return errorReply(500, "500 Internal Server Error");
  }
}

// What the replies about one opened file are made from.
struct FileFacts {
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;  // none for a file time that says nothing
  std::string_view type;
  Caching caching = Caching::noStore;
  std::string entityTag;  // only when revalidating
};

FileFacts factsOf(const platform::File& file, std::string_view type, Caching caching) {
  FileFacts facts{file.size(), std::nullopt, type, caching, {}};
  // A file time of zero (the epoch itself) says nothing; no validator then.
  if (file.modifiedSeconds() != 0 || file.modifiedNanoseconds() != 0) facts.modified = file.modifiedSeconds();
  // The tag does not depend on the file time: size and identity still
  // change with the file when its time says nothing.
  if (caching == Caching::revalidate) facts.entityTag = entityTagFor(file);
  return facts;
}

// A file time as a date, formatted again only when it is not the one this
// thread formatted last: the files of one page mostly share their time.
std::string_view modifiedDate(std::int64_t seconds) {
  thread_local std::optional<std::int64_t> formattedSeconds;
  thread_local char text[httpDateLength];
  if (formattedSeconds != seconds) {
    formatHttpDate(seconds, text);
    formattedSeconds = seconds;
  }
  return {text, sizeof text};
}

// The site's headers, the file's validators and, for a reply with a body
// from the file, its ranges, added in the order they are sent in. The type
// is one of the table's, which outlive every reply.
struct FileReplyHeaders {
  bool acceptsRanges = false;
  HeaderValue contentRange;  // none when empty
};

Reply fileReply(int status, const FileFacts& file, std::string_view contentType, FileReplyHeaders more = {}) {
  Reply reply;
  // Room for the file headers, its tag and the table's isolation headers:
  // one allocation whatever the vendor set.
  reply.headers.reserve(10);
  reply.status = status;
  if (more.acceptsRanges) reply.addHeader("Accept-Ranges", HeaderValue::lasting("bytes"));
  reply.addHeader("Cache-Control", HeaderValue::lasting(file.caching == Caching::revalidate ? noCache : noStore));
  if (!more.contentRange.view().empty()) reply.addHeader("Content-Range", std::move(more.contentRange));
  if (!contentType.empty()) reply.addHeader("Content-Type", HeaderValue::lasting(contentType));
  if (!file.entityTag.empty()) reply.addHeader("Etag", file.entityTag);
  if (file.modified) reply.addHeader("Last-Modified", modifiedDate(*file.modified));
  reply.addHeader("X-Content-Type-Options", HeaderValue::lasting(noSniff));
  return reply;
}

PreconditionHeaders preconditionHeadersOf(const Request& request) {
  PreconditionHeaders conditions;
  conditions.ifMatch = request.header("If-Match");
  conditions.ifUnmodifiedSince = request.header("If-Unmodified-Since");
  conditions.ifNoneMatch = request.header("If-None-Match");
  conditions.ifModifiedSince = request.header("If-Modified-Since");
  conditions.ifRange = request.header("If-Range");
  return conditions;
}

// The reply when the conditions answer the request themselves; nullopt when
// it goes on.
std::optional<Reply> preconditionReply(std::string_view method, const PreconditionHeaders& conditions,
                                       const FileFacts& file) {
  switch (evaluatePreconditions(method, conditions, file.modified, file.entityTag)) {
    case PreconditionOutcome::notModified: return fileReply(304, file, {});
    case PreconditionOutcome::preconditionFailed: return fileReply(412, file, file.type);
    case PreconditionOutcome::proceed: break;
  }
  return std::nullopt;
}

// One part per range; the parts' heads are made as they are sent.
void describeMultipart(Reply& reply, const std::vector<ByteRange>& ranges, std::int64_t size,
                       std::string_view partType) {
  std::array<unsigned char, 30> random{};
  platform::randomBytes(random);
  MultipartBody body{multipartBoundary(random), std::string(partType), size};
  reply.setHeader("Content-Type", multipartType(body));
  reply.bodyLength = multipartLength(body, ranges);
  reply.filePieces.reserve(ranges.size());
  for (const ByteRange& range : ranges) reply.filePieces.push_back({range.first, range.length});
  reply.multipart = std::move(body);
}

Reply partialReply(const std::vector<ByteRange>& ranges, const FileFacts& file) {
  if (ranges.size() == 1) {
    Reply reply = fileReply(206, file, file.type, {true, contentRangeText(ranges[0], file.size)});
    reply.bodyLength = ranges[0].length;
    reply.filePieces.push_back({ranges[0].first, ranges[0].length});
    return reply;
  }
  Reply reply = fileReply(206, file, file.type, {true, {}});
  describeMultipart(reply, ranges, file.size, file.type);
  return reply;
}

Reply wholeFileReply(const FileFacts& file) {
  Reply reply = fileReply(200, file, file.type, {true, {}});
  reply.bodyLength = file.size;
  reply.filePieces.push_back({0, file.size});
  return reply;
}

// The whole file, the ranges asked for, or why they cannot be served.
Reply rangeReply(std::string_view method, std::string_view rangeHeader, const PreconditionHeaders& conditions,
                 const FileFacts& file) {
  RangeResolution ranges;
  if (conditions.hasRange && rangeApplies(method, conditions, file.modified, file.entityTag))
    ranges = resolveRanges(rangeHeader, file.size);
  switch (ranges.status) {
    case RangeStatus::invalid: return errorReply(416, "invalid range");
    case RangeStatus::noOverlap: {
      Reply reply = errorReply(416, "invalid range: failed to overlap");
      reply.setHeader("Content-Range", "bytes */" + std::to_string(file.size));
      return reply;
    }
    case RangeStatus::partial: return partialReply(ranges.ranges, file);
    case RangeStatus::wholeFile: break;
  }
  return wholeFileReply(file);
}

}  // namespace

Reply siteReply(int status, std::string_view contentType, Caching caching) {
  Reply reply;
  reply.status = status;
  reply.addHeader("Cache-Control", HeaderValue::lasting(caching == Caching::revalidate ? noCache : noStore));
  if (!contentType.empty()) reply.addHeader("Content-Type", contentType);
  reply.addHeader("X-Content-Type-Options", HeaderValue::lasting(noSniff));
  return reply;
}

Reply deliver(const Request& request, FoundFile found, Caching caching) {
  if (found.openError != FileError::none) return openFailure(found.openError);
  const FileFacts file = factsOf(found.file, mimeType(found.path), caching);
  const std::string_view rangeHeader = request.header("Range");
  PreconditionHeaders conditions = preconditionHeadersOf(request);
  conditions.hasRange = !rangeHeader.empty();
  if (std::optional<Reply> answered = preconditionReply(request.method, conditions, file)) return std::move(*answered);
  Reply reply = rangeReply(request.method, rangeHeader, conditions, file);
  // Only replies with file pieces send from the file.
  if (!reply.filePieces.empty()) reply.file = BodyFile(found.file.release(), platformFileCalls);
  return reply;
}

}  // namespace lumvera
