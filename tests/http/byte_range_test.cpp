#include "http/byte_range.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace lumvera {
namespace {

struct RangeCase {
  std::string_view header;
  std::int64_t size;
  RangeStatus status;
  std::vector<ByteRange> ranges = {};
};

void expectResolutions(const std::vector<RangeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.header << "\" on " << c.size << " bytes");
    const RangeResolution got = resolveRanges(c.header, c.size);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.ranges, c.ranges);
  }
}

TEST(ResolveRanges, SelectsRangesInRequestOrder) {
  expectResolutions({
      {"bytes=0-99", 1000, RangeStatus::partial, {{0, 100}}},
      {"bytes=-100", 1000, RangeStatus::partial, {{900, 100}}},
      {"bytes=900-", 1000, RangeStatus::partial, {{900, 100}}},
      {"bytes=999-999", 1000, RangeStatus::partial, {{999, 1}}},
      {"bytes=0-0", 1, RangeStatus::partial, {{0, 1}}},
      {"bytes=0-1,5-6", 1000, RangeStatus::partial, {{0, 2}, {5, 2}}},
      // Disjoint ranges keep their order, unsorted.
      {"bytes=5-6,0-1", 1000, RangeStatus::partial, {{5, 2}, {0, 2}}},
      // A last byte past the end is cut to the end; a long suffix is the whole file.
      {"bytes=900-5000", 1000, RangeStatus::partial, {{900, 100}}},
      {"bytes=0-9223372036854775807", 1000, RangeStatus::partial, {{0, 1000}}},
      {"bytes=-5000", 1000, RangeStatus::partial, {{0, 1000}}},
      // Blanks around entries and empty entries do not count.
      {"bytes= 0-1 ,\t,\r\n5-6\t", 1000, RangeStatus::partial, {{0, 2}, {5, 2}}},
      {"bytes=,,0-1,", 1000, RangeStatus::partial, {{0, 2}}},
      // Entries past the end are dropped when others remain.
      {"bytes=2000-,0-1", 1000, RangeStatus::partial, {{0, 2}}},
  });
}

// Overlapping and touching ranges become one, where the first of them stood.
TEST(ResolveRanges, CoalescesOverlappingAndTouchingRanges) {
  expectResolutions({
      {"bytes=5-6,0-1,1-2", 1000, RangeStatus::partial, {{5, 2}, {0, 3}}},
      {"bytes=0-1,2-3", 1000, RangeStatus::partial, {{0, 4}}},
      {"bytes=0-1,3-4", 1000, RangeStatus::partial, {{0, 2}, {3, 2}}},
      {"bytes=-1,-1,-1", 1000, RangeStatus::partial, {{999, 1}}},
      // A late range that bridges two kept ones joins all three.
      {"bytes=10-19,30-39,0-1,15-34", 1000, RangeStatus::partial, {{10, 30}, {0, 2}}},
      {"bytes=30-39,10-19,20-29", 1000, RangeStatus::partial, {{10, 30}}},
      {"bytes=0-0,2-2,4-4,1-3", 1000, RangeStatus::partial, {{0, 5}}},
  });
}

std::string oneByteRanges(std::size_t count, std::string_view first = "bytes=") {
  std::string header(first);
  for (std::size_t i = 0; i < count; ++i) header += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  return header;
}

// More ranges than a client asks for is the whole file, however they are
// written (RFC 9110 14.2); the count is of ranges inside the file.
TEST(ResolveRanges, IgnoresMoreRangesThanTheCap) {
  std::vector<ByteRange> atCap;
  for (std::size_t i = 0; i < maxRangeCount; ++i) atCap.push_back({static_cast<std::int64_t>(2 * i), 1});
  std::string repeated = "bytes=-1";
  for (std::size_t i = 0; i < 350000; ++i) repeated += ",-1";
  const std::string atCapHeader = oneByteRanges(maxRangeCount);
  const std::string overCapHeader = oneByteRanges(maxRangeCount + 1);
  const std::string overCapThenBad = overCapHeader + ",x";
  const std::string missesThenCap = oneByteRanges(maxRangeCount, "bytes=5000-,6000-,7000-,");
  expectResolutions({
      {atCapHeader, 1000, RangeStatus::partial, atCap},
      {overCapHeader, 1000, RangeStatus::wholeFile},
      {repeated, 1 << 20, RangeStatus::wholeFile},
      {missesThenCap, 1000, RangeStatus::partial, atCap},
      // Ignored at the cap: what follows is not even read.
      {overCapThenBad, 1000, RangeStatus::wholeFile},
  });
}

TEST(ResolveRanges, FallsBackToTheWholeFile) {
  expectResolutions({
      {"bytes=", 1000, RangeStatus::wholeFile},
      {"bytes= , ,", 1000, RangeStatus::wholeFile},
      {"bytes=0-999,0-999", 1000, RangeStatus::wholeFile},
      {"bytes=0-499,500-999,0-0", 1000, RangeStatus::wholeFile},
      {"bytes=0-", 0, RangeStatus::wholeFile},
      {"bytes=5-10", 0, RangeStatus::wholeFile},
      // No byte of an empty file can be named, not even by a suffix.
      {"bytes=-5", 0, RangeStatus::wholeFile},
  });
}

TEST(ResolveRanges, ReportsRangesThatMissTheFile) {
  expectResolutions({
      {"bytes=1000-", 1000, RangeStatus::noOverlap},
      {"bytes=1000-2000,5000-", 1000, RangeStatus::noOverlap},
      // A zero-length suffix selects nothing (RFC 7233 2.1) rather than an
      // empty range ending before it starts.
      {"bytes=-0", 1000, RangeStatus::noOverlap},
      {"bytes=-0,0-1", 1000, RangeStatus::partial, {{0, 2}}},
  });
}

TEST(ResolveRanges, RejectsUnreadableHeaders) {
  expectResolutions({
      {"items=0-1", 1000, RangeStatus::invalid},
      {"Bytes=0-1", 1000, RangeStatus::invalid},
      {"bytes 0-1", 1000, RangeStatus::invalid},
      {"", 1000, RangeStatus::invalid},
      {" bytes=0-1", 1000, RangeStatus::invalid},
      {"bytes=5", 1000, RangeStatus::invalid},
      {"bytes=-", 1000, RangeStatus::invalid},
      {"bytes=--5", 1000, RangeStatus::invalid},
      {"bytes=+1-2", 1000, RangeStatus::invalid},
      {"bytes=1-+2", 1000, RangeStatus::invalid},
      {"bytes=0x1-2", 1000, RangeStatus::invalid},
      {"bytes=1 - 2", 1000, RangeStatus::invalid},
      {"bytes=1-2-3", 1000, RangeStatus::invalid},
      {"bytes=9-1", 1000, RangeStatus::invalid},
      {"bytes=9223372036854775808-", 1000, RangeStatus::invalid},
      {"bytes=-9223372036854775808", 1000, RangeStatus::invalid},
      // One bad entry spoils the whole header, wherever it stands.
      {"bytes=0-1,abc", 1000, RangeStatus::invalid},
      {"bytes=2000-,x", 1000, RangeStatus::invalid},
      {"bytes=0-999,0-999,5", 1000, RangeStatus::invalid},
      // Backwards is invalid even past the end of the file.
      {"bytes=2000-1500", 1000, RangeStatus::invalid},
  });
}

TEST(ResolveRanges, HandlesSizesNearTheLimit) {
  constexpr std::int64_t huge = INT64_MAX;
  expectResolutions({
      {"bytes=-1", huge, RangeStatus::partial, {{huge - 1, 1}}},
      {"bytes=9223372036854775806-", huge, RangeStatus::partial, {{huge - 1, 1}}},
      // The sum of the lengths would overflow a 64-bit count.
      {"bytes=0-,0-,0-", huge, RangeStatus::wholeFile},
  });
}

TEST(MultipartBoundary, WritesLowerCaseHexOfEachByte) {
  std::array<unsigned char, 30> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 5);
  bytes[0] = 0x00;
  bytes[29] = 0xff;
  const std::string boundary = multipartBoundary(bytes);
  ASSERT_EQ(boundary.size(), 60u);
  EXPECT_TRUE(boundary.starts_with("00"));
  EXPECT_TRUE(boundary.ends_with("ff"));
  EXPECT_EQ(boundary.substr(2, 4), "2a4f");
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace lumvera
