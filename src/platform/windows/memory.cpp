// Returning the heap's free memory to the system.
#include "platform/platform.h"

#include <malloc.h>

namespace lumvera::platform {

void releaseFreeMemory() {
  // The C runtime's heap keeps freed blocks committed; compacting it
  // coalesces them and decommits the large free ranges.
  _heapmin();
}

// The C runtime's heap returns large free ranges itself when compacted.
void keepBurstsApartFromTheHeap() {}

}  // namespace lumvera::platform
