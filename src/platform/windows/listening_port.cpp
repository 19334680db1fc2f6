#include "platform/listening_port.hpp"

#include <winsock2.h>
#include <windows.h>

namespace platform {

// Here SO_REUSEADDR would do the opposite: it lets a socket bind a port that another one is
// listening on. SO_EXCLUSIVEADDRUSE refuses every other bind to the port while the listener
// holds it, whatever options that socket sets.
boost::system::error_code hold_port_alone(NativeHandle socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) == 0) {
    return {};
  }
  return {::WSAGetLastError(), boost::system::system_category()};
}

}  // namespace platform
