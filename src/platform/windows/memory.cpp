#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

// The Windows heap keeps freed blocks for reuse by itself; there is nothing to tune.
void keep_freed_memory() {}

// The Windows heap gives back large free blocks by itself.
void release_freed_memory() {}

// One heap for all threads: trim_heap reaches all of it.
void trim_thread_heap() {}

// The C runtime's own call: it compacts the runtime's heap, which gives free ranges back to the
// system.
void trim_heap() {
  _heapmin();
}

}  // namespace platform
