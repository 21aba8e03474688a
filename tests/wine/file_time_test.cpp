#include <gtest/gtest.h>

#include "platform/windows/file_time.h"

namespace lumvera::platform::windows {
namespace {

TEST(UnixTimeFromFileTime, KeepsNanosecondsNonNegativeOnBothSidesOfTheEpoch) {
  constexpr std::uint64_t epoch = 116'444'736'000'000'000;  // 1970-01-01 in 100 ns ticks
  struct Case {
    std::uint64_t ticks;
    UnixTime want;
  };
  const Case cases[] = {
      {epoch, {0, 0}},
      {epoch + 1, {0, 100}},
      {epoch - 1, {-1, 999'999'900}},
      {0, {-11'644'473'600, 0}},
      {epoch + 16'225'506'152'500'000, {1'622'550'615, 250'000'000}},  // 2021-06-01 12:30:15.25
      {UINT64_MAX, {1'833'029'933'770, 955'161'500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(unixTimeFromFileTime(c.ticks), c.want);
  }
}

}  // namespace
}  // namespace lumvera::platform::windows
