#pragma once
// The window's browser engine starts helper processes at any time. A descriptor they inherit
// stays open as long as they run: a listening socket would keep the port taken after the
// program has ended, a connection would never be seen closed by its peer.

namespace platform {

// Marks a descriptor close-on-exec, so no child process inherits it.
void keep_from_children(int descriptor);

}  // namespace platform
