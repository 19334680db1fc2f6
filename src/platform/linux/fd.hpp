#pragma once
// Descriptors are ints here; a handle keeps them widened to the portable native value.

#include "platform/handle.hpp"

namespace platform::linux_fd {

inline int of(const Handle& handle) {
  return static_cast<int>(handle.native());
}

inline Handle device(int fd) {
  return Handle(Handle::Kind::Device, fd);
}

inline Handle socket(int fd) {
  return Handle(Handle::Kind::Socket, fd);
}

}  // namespace platform::linux_fd
