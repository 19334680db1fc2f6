#include "platform/listening_port.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

// SO_REUSEADDR lets the listener bind over connections of a previous run in TIME_WAIT; here it
// never lets two sockets listen on one port.
boost::system::error_code hold_port_alone(NativeHandle socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) return {};
  return {errno, boost::system::system_category()};
}

}  // namespace platform
