#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumvera {

// The request headers that conditional requests read; an empty view means the
// header is absent.
struct PreconditionHeaders {
  std::string_view ifMatch = {};
  std::string_view ifUnmodifiedSince = {};
  std::string_view ifNoneMatch = {};
  std::string_view ifModifiedSince = {};
  std::string_view ifRange = {};
  bool hasRange = false;
};

enum class PreconditionOutcome { proceed, notModified, preconditionFailed };

// Returns whether the request goes on, gets 304 or gets 412, checking in RFC
// 7232 order. modifiedSeconds is the file time cut to whole seconds, nullopt
// when the file has no usable time (then no date header is consulted).
// entityTag is the strong tag the reply carries, quotes included; empty when
// it carries none, and then no tag in the request ever matches.
PreconditionOutcome evaluatePreconditions(std::string_view method, const PreconditionHeaders& h,
                                          std::optional<std::int64_t> modifiedSeconds,
                                          std::string_view entityTag = {});

// Returns whether the "Range" header is to be honoured: false without one, and
// false when a GET or HEAD carries an "If-Range" that does not match the file
// (its time, or its strong entityTag as above).
bool rangeApplies(std::string_view method, const PreconditionHeaders& h,
                  std::optional<std::int64_t> modifiedSeconds, std::string_view entityTag = {});

}  // namespace lumvera
