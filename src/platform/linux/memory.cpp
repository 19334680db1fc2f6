#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {
namespace {

// Above the largest block a job allocates (a 2.8 MB text grown to 4 MiB), so such blocks come
// from the heap; freed memory above the trim threshold still goes back to the system.
constexpr int kMapThreshold = 8 * 1024 * 1024;
constexpr int kTrimThreshold = 32 * 1024 * 1024;

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace platform
