#pragma once
// How many files and sockets the process may hold open at once. A process starts with a soft
// limit well below what the system allows it (1024 on most Linux systems); every connected
// page, every connection still upgrading and every device link takes one, so the program
// takes all it may have.

#include <cstdint>

namespace platform {

// Raises the soft limit on open descriptors to the hard limit. Returns the limit in force
// afterwards, or 0 where the system sets none.
std::uint64_t raise_descriptor_limit();

}  // namespace platform
