#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

IoError::Kind kind_of(int code) {
  using K = IoError::Kind;
  switch (code) {
    case ENOENT:
      return K::NotFound;
    case EACCES:
    case EPERM:
      return K::PermissionDenied;
    case ECONNREFUSED:
      return K::ConnectionRefused;
    case ECONNRESET:
      return K::ConnectionReset;
    case ECONNABORTED:
      return K::ConnectionAborted;
    case ENOTCONN:
      return K::NotConnected;
    case EADDRINUSE:
      return K::AddrInUse;
    case EADDRNOTAVAIL:
      return K::AddrNotAvailable;
    case EPIPE:
      return K::BrokenPipe;
    case EEXIST:
      return K::AlreadyExists;
    case EAGAIN:
      return K::WouldBlock;
    case EINVAL:
      return K::InvalidInput;
    case ETIMEDOUT:
      return K::TimedOut;
    case EINTR:
      return K::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return K::Unsupported;
    case ENOMEM:
      return K::OutOfMemory;
    default:
      return K::Other;
  }
}

}  // namespace

IoError IoError::from_os(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  IoError error(kind_of(code), std::string(message) + " (os error " + std::to_string(code) + ")");
  error.os_code_ = code;
  return error;
}

IoError IoError::last_os_error() {
  return from_os(errno);
}

}  // namespace platform
