#include "platform/handle.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/fd.hpp"

namespace platform {
namespace {

// poll() counts whole milliseconds; round up so that a short wait still waits, and keep
// at least 1 ms so that "no time left" never turns into a busy loop.
int poll_millis(std::chrono::nanoseconds wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (ms < 1) return 1;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// True when the handle is ready for `events` within `wait`; EINTR counts as not ready.
Result<bool, IoError> wait_for(const Handle& handle, short events, std::chrono::nanoseconds wait) {
  pollfd entry{linux_fd::of(handle), events, 0};
  const int n = ::poll(&entry, 1, poll_millis(wait));
  if (n < 0) {
    if (errno == EINTR) return false;
    return fail(IoError::last_os_error());
  }
  return n > 0;
}

}  // namespace

// Descriptors and sockets close alike here.
void Handle::close() {
  if (native_ != kNoHandle) ::close(static_cast<int>(std::exchange(native_, kNoHandle)));
}

Result<std::size_t, IoError> read_some(const Handle& handle, std::span<std::uint8_t> buffer,
                                       std::chrono::nanoseconds wait) {
  auto ready = wait_for(handle, POLLIN, wait);
  if (!ready) return fail(ready.error());
  if (!*ready) return fail(IoError::from_os(EAGAIN));
  const ssize_t n = ::read(linux_fd::of(handle), buffer.data(), buffer.size());
  if (n < 0) return fail(IoError::last_os_error());
  return static_cast<std::size_t>(n);
}

Result<bool, IoError> wait_writable(const Handle& handle, std::chrono::nanoseconds wait) {
  return wait_for(handle, POLLOUT, wait);
}

Result<std::size_t, IoError> write_some(const Handle& handle, std::span<const std::uint8_t> data,
                                        std::chrono::nanoseconds wait) {
  auto ready = wait_writable(handle, wait);
  if (!ready) return fail(ready.error());
  if (!*ready) return std::size_t{0};
  const ssize_t n = ::write(linux_fd::of(handle), data.data(), data.size());
  if (n >= 0) return static_cast<std::size_t>(n);
  // The device filled up again between poll() and the write.
  if (errno == EAGAIN) return std::size_t{0};
  return fail(IoError::last_os_error());
}

}  // namespace platform
