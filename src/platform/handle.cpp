#include "platform/handle.hpp"

namespace platform {

// Closing is each system's own (Handle::close); owning is the same everywhere.

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    close();
    kind_ = other.kind_;
    native_ = std::exchange(other.native_, kNoHandle);
  }
  return *this;
}

Handle::~Handle() {
  close();
}

}  // namespace platform
