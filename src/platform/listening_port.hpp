#pragma once
// How the program's listener holds its port. A restart must not fail on connections of the
// previous run still closing, and no other socket may take the port while the listener holds
// it: a second copy of the program that could listen beside the first would serve pages with
// a fiscal memory of its own, and a repeated receipt could print twice. Each system reaches
// this with an option of its own.

#include <boost/system/error_code.hpp>

#include "platform/native_handle.hpp"

namespace platform {

// Sets that option on an open socket before it is bound; the system's error when it cannot.
boost::system::error_code hold_port_alone(NativeHandle socket);

}  // namespace platform
