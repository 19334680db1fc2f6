#include "platform/handle.hpp"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/windows/native.hpp"

namespace platform {
namespace {

// WSAPoll counts whole milliseconds; round up so that a short wait still waits, and keep at
// least 1 ms so that "no time left" never turns into a busy loop.
int poll_millis(std::chrono::nanoseconds wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

Result<bool, IoError> socket_ready(const Handle& handle, SHORT events, std::chrono::nanoseconds wait) {
  WSAPOLLFD entry{windows::socket_of(handle), events, 0};
  const int n = ::WSAPoll(&entry, 1, poll_millis(wait));
  if (n == SOCKET_ERROR) return fail(windows::last_socket_error());
  return n > 0;
}

DWORD chunk_size(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

void Handle::close() {
  if (native_ == kNoHandle) return;
  if (kind_ == Kind::Socket) {
    ::closesocket(windows::socket_of(*this));
  } else {
    ::CloseHandle(windows::handle_of(*this));
  }
  native_ = kNoHandle;
}

// A serial port's read returns within its own read timeout (about 100 ms) with whatever
// arrived; a socket is waited on first, so that its read returns within `wait`.
Result<std::size_t, IoError> read_some(const Handle& handle, std::span<std::uint8_t> buffer,
                                       std::chrono::nanoseconds wait) {
  if (handle.kind() == Handle::Kind::Socket) {
    auto ready = socket_ready(handle, POLLRDNORM, wait);
    if (!ready) return fail(ready.error());
    if (!*ready) return fail(IoError::from_os(WSAEWOULDBLOCK));
    const int n = ::recv(windows::socket_of(handle), reinterpret_cast<char*>(buffer.data()),
                         static_cast<int>(chunk_size(buffer.size())), 0);
    if (n == SOCKET_ERROR) return fail(windows::last_socket_error());
    return static_cast<std::size_t>(n);
  }
  DWORD n = 0;
  if (!::ReadFile(windows::handle_of(handle), buffer.data(), chunk_size(buffer.size()), &n, nullptr)) {
    return fail(IoError::last_os_error());
  }
  if (n == 0) return fail(IoError::from_os(WSAEWOULDBLOCK));
  return static_cast<std::size_t>(n);
}

Result<bool, IoError> wait_writable(const Handle& handle, std::chrono::nanoseconds wait) {
  if (handle.kind() == Handle::Kind::Socket) return socket_ready(handle, POLLWRNORM, wait);
  return true;
}

// The port's write timeout (5 s) bounds each write; a write that took nothing in that time
// reports 0.
Result<std::size_t, IoError> write_some(const Handle& handle, std::span<const std::uint8_t> data,
                                        std::chrono::nanoseconds) {
  if (handle.kind() == Handle::Kind::Socket) {
    const int n = ::send(windows::socket_of(handle), reinterpret_cast<const char*>(data.data()),
                         static_cast<int>(chunk_size(data.size())), 0);
    if (n == SOCKET_ERROR) return fail(windows::last_socket_error());
    return static_cast<std::size_t>(n);
  }
  DWORD n = 0;
  if (!::WriteFile(windows::handle_of(handle), data.data(), chunk_size(data.size()), &n, nullptr)) {
    return fail(IoError::last_os_error());
  }
  return static_cast<std::size_t>(n);
}

}  // namespace platform
