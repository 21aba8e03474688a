#include "http/preconditions.h"

#include <algorithm>

#include "http/http_date.h"
#include "text/ascii.h"

namespace lumvera {
namespace {

bool isSafeMethod(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool isEntityTagCharacter(unsigned char c) {
  // etagc = %x21 / %x23-7E / obs-text (RFC 7232 2.3)
  return c == 0x21 || (c >= 0x23 && c != 0x7f);
}

// Reads one entity tag (W/"..." or "...") from the front of text and returns
// its length, or 0 when text does not start with a well-formed one.
std::size_t entityTagLength(std::string_view text) {
  std::size_t pos = text.starts_with("W/") ? 2 : 0;
  if (pos >= text.size() || text[pos] != '"') return 0;
  for (++pos; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"') return pos + 1;
    if (!isEntityTagCharacter(c)) return 0;
  }
  return 0;
}

// How a tag of the request is held against the reply's own (RFC 7232 2.3.2):
// If-Match and If-Range compare strongly, where a weak tag never matches;
// If-None-Match weakly, where "W/" is set aside.
enum class Comparison { strong, weak };

bool tagMatches(std::string_view requestTag, std::string_view entityTag, Comparison comparison) {
  if (entityTag.empty()) return false;
  if (requestTag.starts_with("W/")) {
    if (comparison == Comparison::strong) return false;
    requestTag.remove_prefix(2);
  }
  return requestTag == entityTag;
}

// Reads an If-Match or If-None-Match list from the left and tells whether it
// reaches "*" or a tag that matches entityTag; a malformed entry ends the
// reading.
bool listMatches(std::string_view list, std::string_view entityTag, Comparison comparison) {
  for (;;) {
    list.remove_prefix(std::min(list.find_first_not_of(", \t"), list.size()));
    if (list.empty()) return false;
    if (list.front() == '*') return true;
    const std::size_t tagLength = entityTagLength(list);
    if (tagLength == 0) return false;
    if (tagMatches(list.substr(0, tagLength), entityTag, comparison)) return true;
    list.remove_prefix(tagLength);
  }
}

// A date that fits no HTTP form counts as an absent header.
std::optional<std::int64_t> headerDate(std::string_view value) {
  value = trimHttpWhiteSpace(value);
  if (value.empty()) return std::nullopt;
  return parseHttpDate(value);
}

}  // namespace

PreconditionOutcome evaluatePreconditions(std::string_view method, const PreconditionHeaders& h,
                                          std::optional<std::int64_t> modifiedSeconds, std::string_view entityTag) {
  const std::string_view ifMatch = trimHttpWhiteSpace(h.ifMatch);
  if (!ifMatch.empty()) {
    if (!listMatches(ifMatch, entityTag, Comparison::strong)) return PreconditionOutcome::preconditionFailed;
  } else if (modifiedSeconds) {
    const auto unmodifiedSince = headerDate(h.ifUnmodifiedSince);
    if (unmodifiedSince && *unmodifiedSince < *modifiedSeconds) {
      return PreconditionOutcome::preconditionFailed;
    }
  }

  const std::string_view ifNoneMatch = trimHttpWhiteSpace(h.ifNoneMatch);
  if (!ifNoneMatch.empty()) {
    if (!listMatches(ifNoneMatch, entityTag, Comparison::weak)) return PreconditionOutcome::proceed;
    return isSafeMethod(method) ? PreconditionOutcome::notModified
                                : PreconditionOutcome::preconditionFailed;
  }

  if (isSafeMethod(method) && modifiedSeconds) {
    const auto modifiedSince = headerDate(h.ifModifiedSince);
    if (modifiedSince && *modifiedSince >= *modifiedSeconds) return PreconditionOutcome::notModified;
  }
  return PreconditionOutcome::proceed;
}

bool rangeApplies(std::string_view method, const PreconditionHeaders& h,
                  std::optional<std::int64_t> modifiedSeconds, std::string_view entityTag) {
  if (!h.hasRange) return false;
  const std::string_view ifRange = trimHttpWhiteSpace(h.ifRange);
  if (ifRange.empty() || !isSafeMethod(method)) return true;
  // Anything that is not a date is taken as an entity tag, the whole value.
  if (ifRange.starts_with('"') || ifRange.starts_with("W/"))
    return entityTagLength(ifRange) == ifRange.size() && tagMatches(ifRange, entityTag, Comparison::strong);
  const auto date = parseHttpDate(ifRange);
  return date && modifiedSeconds && *date == *modifiedSeconds;
}

}  // namespace lumvera
