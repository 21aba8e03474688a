// The processors the program may use: its affinity, not the machine's count.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

#include "platform/platform.h"
#include "server/server.h"

namespace lumvera::platform {
namespace {

// Pins the calling thread to the first `count` processors of its mask and
// puts the old mask back at the end.
class Pinned {
 public:
  explicit Pinned(int count) {
    ::sched_getaffinity(0, sizeof old_, &old_);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &old_)) continue;
      CPU_SET(cpu, &mask);
      ++taken;
    }
    pinned_ = CPU_COUNT(&mask);
    ::sched_setaffinity(0, sizeof mask, &mask);
  }
  ~Pinned() { ::sched_setaffinity(0, sizeof old_, &old_); }
  int pinned() const { return pinned_; }

 private:
  cpu_set_t old_;
  int pinned_ = 0;
};

TEST(UsableCores, FollowTheAffinityMask) {
  for (const int count : {1, 2, 3, 6, 10}) {
    SCOPED_TRACE(count);
    const Pinned pinned(count);
    EXPECT_EQ(usableCoreCount(), static_cast<unsigned>(pinned.pinned()));
    EXPECT_EQ(serviceThreadCount(), std::clamp(static_cast<unsigned>(pinned.pinned()) / 2, 1u, 4u));
  }
}

}  // namespace
}  // namespace lumvera::platform
