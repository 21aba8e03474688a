#include "http/byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "text/ascii.h"

namespace lumvera {
namespace {

std::string_view trimRangeEntry(std::string_view text) { return trimBytes(text, " \t\r\n"); }

// Digits only: a sign, a blank or a value beyond int64 makes the number
// unreadable rather than something to guess at.
std::optional<std::int64_t> readCount(std::string_view text) {
  const auto value = parseDigits(text);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

enum class EntryKind { range, unsatisfiable, invalid };

struct Entry {
  EntryKind kind;
  ByteRange range;
};

Entry resolveEntry(std::string_view entry, std::int64_t fileSize) {
  const std::size_t dash = entry.find('-');
  if (dash == std::string_view::npos) return {EntryKind::invalid, {}};
  const std::string_view firstText = entry.substr(0, dash);
  const std::string_view lastText = entry.substr(dash + 1);

  if (firstText.empty()) {
    const auto suffixLength = readCount(lastText);
    if (!suffixLength) return {EntryKind::invalid, {}};
    // A suffix that selects no bytes ("-0", or any suffix of an empty file) is
    // unsatisfiable (RFC 7233 2.1); taken literally it would give a range
    // whose last byte comes before its first.
    if (*suffixLength == 0 || fileSize == 0) return {EntryKind::unsatisfiable, {}};
    const std::int64_t length = std::min(*suffixLength, fileSize);
    return {EntryKind::range, {fileSize - length, length}};
  }

  const auto first = readCount(firstText);
  if (!first) return {EntryKind::invalid, {}};
  std::int64_t last = fileSize - 1;
  if (!lastText.empty()) {
    const auto givenLast = readCount(lastText);
    if (!givenLast || *givenLast < *first) return {EntryKind::invalid, {}};
    last = std::min(*givenLast, last);
  }
  if (*first >= fileSize) return {EntryKind::unsatisfiable, {}};
  return {EntryKind::range, {*first, last - *first + 1}};
}

bool overlapsOrTouches(const ByteRange& a, const ByteRange& b) {
  return a.first <= b.first + b.length && b.first <= a.first + a.length;
}

// Folds each range into every kept one it overlaps or touches; the union
// takes the place of the first of them, so disjoint ranges keep the order
// they were asked in. One pass is enough: kept ranges never touch each
// other, so a union touches a kept range only where one of its two halves
// already did.
std::vector<ByteRange> coalesce(const std::vector<ByteRange>& ranges) {
  std::vector<ByteRange> kept;
  kept.reserve(ranges.size());
  for (ByteRange range : ranges) {
    std::size_t place = kept.size();
    for (std::size_t i = 0; i < kept.size();) {
      if (!overlapsOrTouches(kept[i], range)) {
        ++i;
        continue;
      }
      const std::int64_t first = std::min(kept[i].first, range.first);
      const std::int64_t end = std::max(kept[i].first + kept[i].length, range.first + range.length);
      range = {first, end - first};
      if (place == kept.size()) {
        place = i++;
      } else {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (place == kept.size()) kept.push_back(range);
    else kept[place] = range;
  }
  return kept;
}

}  // namespace

RangeResolution resolveRanges(std::string_view rangeHeader, std::int64_t fileSize) {
  constexpr std::string_view unit = "bytes=";
  if (!rangeHeader.starts_with(unit)) return {RangeStatus::invalid, {}};
  std::string_view rest = rangeHeader.substr(unit.size());

  RangeResolution result;
  bool skippedAny = false;
  std::int64_t totalLength = 0;
  bool exceedsFile = false;
  std::size_t rangeCount = 0;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = trimRangeEntry(rest.substr(0, comma));
    if (!entry.empty()) {
      const Entry resolved = resolveEntry(entry, fileSize);
      if (resolved.kind == EntryKind::invalid) return {RangeStatus::invalid, {}};
      if (resolved.kind == EntryKind::unsatisfiable) {
        skippedAny = true;
      } else {
        // Compared before adding so that many large ranges cannot overflow;
        // later entries are still read, as any of them may be invalid.
        if (resolved.range.length > fileSize - totalLength) exceedsFile = true;
        // Past the cap the header is ignored, whatever follows, so a long
        // one costs neither memory nor the work of reading the rest.
        if (++rangeCount > maxRangeCount) return {RangeStatus::wholeFile, {}};
        if (!exceedsFile) {
          totalLength += resolved.range.length;
          result.ranges.push_back(resolved.range);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  // More bytes asked for than the file holds: cheaper to send it once whole.
  if (exceedsFile) return {RangeStatus::wholeFile, {}};
  if (result.ranges.empty()) {
    // An empty file has no byte to overlap, so its ranges are ignored.
    if (skippedAny && fileSize > 0) return {RangeStatus::noOverlap, {}};
    return {RangeStatus::wholeFile, {}};
  }
  result.status = RangeStatus::partial;
  // Judged on the ranges as asked, above: "0-999,0-999" on 1000 bytes is
  // the whole file twice, not one range of it.
  result.ranges = coalesce(result.ranges);
  return result;
}

std::string multipartBoundary(std::span<const unsigned char, 30> randomBytes) {
  std::string boundary;
  boundary.reserve(randomBytes.size() * 2);
  for (const unsigned char byte : randomBytes) appendHexByte(boundary, byte, false);
  return boundary;
}

}  // namespace lumvera
