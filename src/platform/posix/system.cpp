#include <sched.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/platform.h"

namespace lumvera::platform {

// The TCP options came with the listener's. Close-on-exec would buy
// nothing: the one child the launcher starts closes every descriptor but
// its standard ones before it runs anything.
void prepareAcceptedSocket(std::intptr_t) {}

// A refused connect already fails at once here.
void prepareQuickConnect(std::intptr_t) {}

// Libraries are found by the dynamic loader's own rules here.
void restrictLibrarySearch() {}

void randomBytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t count = ::getrandom(out.data() + done, out.size() - done, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
}

// The mask is asked in growing sizes: a kernel built for more processors
// than the default set holds refuses a set too small for it.
unsigned usableCoreCount() {
  for (std::size_t processors = CPU_SETSIZE; processors <= 64 * 1024; processors *= 2) {
    cpu_set_t* mask = CPU_ALLOC(processors);
    if (mask == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, mask);
    const int result = ::sched_getaffinity(0, size, mask);
    const int count = result == 0 ? CPU_COUNT_S(size, mask) : 0;
    const int failure = errno;
    CPU_FREE(mask);
    if (result == 0) return count > 0 ? static_cast<unsigned>(count) : 1u;
    if (failure != EINVAL) break;
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1u;
}

std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace lumvera::platform
