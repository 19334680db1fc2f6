#pragma once
// The window's browser engine starts helper processes at any time. A handle they inherit
// stays open as long as they run: a listening socket would keep the port taken after the
// program has ended, a connection would never be seen closed by its peer.

#include "platform/native_handle.hpp"

namespace platform {

// Marks a socket (or any handle) as not inherited by child processes.
void keep_from_children(NativeHandle handle);

}  // namespace platform
