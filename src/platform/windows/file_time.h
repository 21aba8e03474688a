// FILETIME arithmetic, kept free of Windows headers so it can be checked on
// any host.
#pragma once

#include <cstdint>

namespace lumvera::platform::windows {

struct UnixTime {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // always 0 to 999999999, also before 1970

  friend bool operator==(const UnixTime&, const UnixTime&) = default;
};

// A FILETIME count (100 ns ticks since 1601-01-01 UTC) as Unix time.
constexpr UnixTime unixTimeFromFileTime(std::uint64_t ticks) {
  constexpr std::int64_t ticksPerSecond = 10'000'000;
  constexpr std::int64_t epochDifferenceSeconds = 11'644'473'600;  // 1601 to 1970
  // Whole seconds first: the tick count itself does not fit a signed value
  // near its top, the seconds always do.
  const auto seconds = static_cast<std::int64_t>(ticks / ticksPerSecond);
  const auto remainder = static_cast<std::int32_t>(ticks % ticksPerSecond);
  return {seconds - epochDifferenceSeconds, remainder * 100};
}

}  // namespace lumvera::platform::windows
