#pragma once
// The portable handle's native value as the Windows functions take it.

#include <winsock2.h>
#include <windows.h>

#include "platform/handle.hpp"
#include "platform/io_error.hpp"

namespace platform::windows {

inline SOCKET socket_of(const Handle& handle) {
  return static_cast<SOCKET>(handle.native());
}

inline HANDLE handle_of(const Handle& handle) {
  return reinterpret_cast<HANDLE>(handle.native());
}

inline Handle device(HANDLE handle) {
  return Handle(Handle::Kind::Device, reinterpret_cast<NativeHandle>(handle));
}

inline Handle socket(SOCKET socket) {
  return Handle(Handle::Kind::Socket, static_cast<NativeHandle>(socket));
}

// The calling thread's last Winsock error.
inline IoError last_socket_error() {
  return IoError::from_os(::WSAGetLastError());
}

}  // namespace platform::windows
