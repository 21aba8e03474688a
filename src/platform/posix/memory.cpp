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

void keepBurstsApartFromTheHeap() {
#if defined(__GLIBC__)
  // A connection's coroutine frame (1.5 to 2 KiB) shares the heap's pages
  // with the socket layer's per-socket records, which outlive it; once a
  // burst has grown the heap, those records pin every page it touched and
  // no trim can return them. glibc consults this threshold only when the
  // heap itself must grow, so blocks this size then come from pages of
  // their own, returned as each is freed; a heap that has room still serves
  // them as before, at no cost to a steady load.
  mallopt(M_MMAP_THRESHOLD, 1024);
#endif
}

}  // namespace lumvera::platform
