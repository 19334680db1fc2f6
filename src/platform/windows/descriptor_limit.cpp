#include "platform/descriptor_limit.hpp"

namespace platform {

// Windows sets no per-process limit on open sockets and handles that could be raised here.
std::uint64_t raise_descriptor_limit() { return 0; }

}  // namespace platform
