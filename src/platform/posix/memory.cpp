// Returning the heap's free memory to the system.
#include "platform/platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumvera::platform {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // glibc gives back only the top of each heap by itself, and only past a
  // threshold that rises with the largest block freed; malloc_trim also
  // returns the free pages inside every arena.
  malloc_trim(0);
#endif
}

}  // namespace lumvera::platform
