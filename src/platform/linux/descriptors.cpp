#include "platform/descriptors.hpp"

#include <fcntl.h>

namespace platform {

void keep_from_children(NativeHandle handle) {
  const int descriptor = static_cast<int>(handle);
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace platform
