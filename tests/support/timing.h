// Time in tests: a bound on how long something takes (or on how much memory
// it holds) is checked only where the build runs as shipped, and an operation that could
// hang is waited for with a deadline generous enough for any build.
#pragma once

#include <chrono>
#include <future>

namespace lumvera::testing {

// False in the sanitizer builds, which run several times slower: a time
// bound checked there says nothing about the code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool runsAtFullSpeed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool runsAtFullSpeed = false;
#else
inline constexpr bool runsAtFullSpeed = true;
#endif
#else
inline constexpr bool runsAtFullSpeed = true;
#endif

// False where a resident size says nothing of the code either: the
// sanitizers' allocators keep freed blocks back and pad every one.
inline constexpr bool residentSizeIsTheCodes = runsAtFullSpeed;

// Long enough for the slowest build on a loaded machine; a step that takes
// it has hung.
inline constexpr std::chrono::seconds hangDeadline{30};

// Runs work on another thread and waits for it up to the deadline; true
// when it ended in time. A work that hangs is still waited for before the
// test goes on, so the failure is reported first and the test then ends
// by its own time-out.
template <class Work>
bool endsWithin(Work work, std::chrono::seconds deadline = hangDeadline) {
  auto done = std::async(std::launch::async, std::move(work));
  return done.wait_for(deadline) == std::future_status::ready;
}

}  // namespace lumvera::testing
