#include "platform/io_error.hpp"

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace platform {
namespace {

IoError::Kind kind_of(int code) {
  using K = IoError::Kind;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return K::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case WSAEACCES:
      return K::PermissionDenied;
    case WSAECONNREFUSED:
      return K::ConnectionRefused;
    case WSAECONNRESET:
      return K::ConnectionReset;
    case WSAECONNABORTED:
      return K::ConnectionAborted;
    case WSAENOTCONN:
      return K::NotConnected;
    case WSAEADDRINUSE:
      return K::AddrInUse;
    case WSAEADDRNOTAVAIL:
      return K::AddrNotAvailable;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return K::BrokenPipe;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return K::AlreadyExists;
    case WSAEWOULDBLOCK:
      return K::WouldBlock;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL:
      return K::InvalidInput;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WSAETIMEDOUT:
      return K::TimedOut;
    case WSAEINTR:
      return K::Interrupted;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case WSAEOPNOTSUPP:
      return K::Unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return K::OutOfMemory;
    default:
      return K::Other;
  }
}

// The system's own text for the code, in the user's language, without the line break it ends in.
std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = windows::narrow(text);
  ::LocalFree(buffer);
  return message;
}

}  // namespace

IoError IoError::from_os(int code) {
  IoError error(kind_of(code), system_message(code) + " (os error " + std::to_string(code) + ")");
  error.os_code_ = code;
  return error;
}

IoError IoError::last_os_error() {
  return from_os(static_cast<int>(::GetLastError()));
}

}  // namespace platform
