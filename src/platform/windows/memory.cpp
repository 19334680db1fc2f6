#include "platform/memory.hpp"

namespace platform {

// The Windows heap keeps freed blocks for reuse by itself; there is nothing to tune.
void keep_freed_memory() {}

}  // namespace platform
