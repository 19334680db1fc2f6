#pragma once
// The system's own value for an open file, device or socket, wide enough for every system's
// kind without loss: a descriptor, a Windows HANDLE or a Windows SOCKET (64 bits there).

#include <cstdint>

namespace platform {

using NativeHandle = std::intptr_t;

// No system hands out this value for an open handle (it is -1, INVALID_HANDLE_VALUE and
// INVALID_SOCKET alike).
inline constexpr NativeHandle kNoHandle = -1;

}  // namespace platform
