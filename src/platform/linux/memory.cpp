#include "platform/memory.hpp"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>

namespace platform {
namespace {

// Above the largest block a job allocates (a 2.8 MB text grown to 4 MiB), so such blocks come
// from the heap; freed memory above the trim threshold still goes back to the system.
constexpr int kMapThreshold = 8 * 1024 * 1024;
constexpr int kTrimThreshold = 32 * 1024 * 1024;
// While idle: low enough to give back what a burst of large jobs left, high enough that the heap
// does not give back and take again a little memory for every small message.
constexpr int kIdleTrimThreshold = 1024 * 1024;
// Freeing a block of this size or more is what makes the heap look at its free top.
constexpr std::size_t kConsolidatingBlock = 64 * 1024;

}  // namespace

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

// Each thread that allocates gets a heap of its own (an arena). Memory freed at the top of such
// a heap goes back to the system only when that thread frees a block of 64 KiB or more and the
// free top is larger than the trim threshold; malloc_trim does not reach it.
void release_freed_memory() {
  mallopt(M_TRIM_THRESHOLD, kIdleTrimThreshold);
}

void trim_thread_heap() {
  // Volatile, so that the compiler keeps a pair of calls it may otherwise leave out.
  void* volatile block = std::malloc(kConsolidatingBlock);
  std::free(block);
}

// With 0 every heap is walked and the free pages inside it are given back, besides the free
// top of the first thread's heap.
void trim_heap() {
  malloc_trim(0);
}

}  // namespace platform
