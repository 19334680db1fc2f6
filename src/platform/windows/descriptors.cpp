#include "platform/descriptors.hpp"

#include <windows.h>

namespace platform {

void keep_from_children(NativeHandle handle) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace platform
