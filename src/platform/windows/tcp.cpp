#include "platform/tcp.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/descriptors.hpp"
#include "platform/windows/native.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));
static_assert(alignof(sockaddr_storage) <= alignof(SocketAddress));

// Winsock answers nothing before it is started; once per process is enough.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

Result<void, IoError> set_blocking(const Handle& handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  if (::ioctlsocket(windows::socket_of(handle), FIONBIO, &non_blocking) == SOCKET_ERROR) {
    return fail(windows::last_socket_error());
  }
  return {};
}

// A failed connect shows in the exception set, so select() waits for both outcomes.
Result<bool, IoError> connect_settled(const Handle& handle, std::chrono::nanoseconds wait) {
  const SOCKET socket = windows::socket_of(handle);
  fd_set written;
  fd_set failed;
  FD_ZERO(&written);
  FD_ZERO(&failed);
  FD_SET(socket, &written);
  FD_SET(socket, &failed);
  const auto us = std::clamp<long long>(std::chrono::ceil<std::chrono::microseconds>(wait).count(), 1,
                                        static_cast<long long>(INT_MAX) * 1'000'000);
  timeval limit{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
  const int n = ::select(0, nullptr, &written, &failed, &limit);
  if (n == SOCKET_ERROR) return fail(windows::last_socket_error());
  return n > 0;
}

// A non-blocking connect waited for with select(), so that the timeout bounds it.
Result<void, IoError> connect_within(const Handle& handle, const SocketAddress& address,
                                     std::chrono::nanoseconds timeout) {
  if (auto r = set_blocking(handle, false); !r) return r;
  const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(windows::socket_of(handle), target, static_cast<int>(address.length)) == SOCKET_ERROR) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return fail(windows::last_socket_error());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return fail(IoError::from_os(WSAETIMEDOUT));
      auto settled = connect_settled(handle, left);
      if (!settled) return fail(settled.error());
      if (*settled) break;
    }
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(windows::socket_of(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &length) == SOCKET_ERROR) {
      return fail(windows::last_socket_error());
    }
    if (error != 0) return fail(IoError::from_os(error));
  }
  return set_blocking(handle, true);
}

}  // namespace

Result<std::vector<SocketAddress>, IoError> resolve_tcp(const std::string& host, std::uint16_t port) {
  start_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  const int code =
      ::GetAddrInfoW(windows::widen(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
  if (code != 0) return fail(IoError::from_os(code));
  std::vector<SocketAddress> addresses;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    SocketAddress address;
    std::memcpy(address.bytes.data(), a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  ::FreeAddrInfoW(found);
  return addresses;
}

Result<Handle, IoError> connect_tcp(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  start_winsock();
  const int family = reinterpret_cast<const sockaddr*>(address.bytes.data())->sa_family;
  // Not overlapped: the send and receive timeouts below only bound blocking calls.
  Handle handle = windows::socket(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0));
  if (!handle) return fail(windows::last_socket_error());
  keep_from_children(handle.native());
  if (auto r = connect_within(handle, address, timeout); !r) return fail(r.error());
  // Requests are small and answered at once; Nagle would only delay them.
  const BOOL on = TRUE;
  (void)::setsockopt(windows::socket_of(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
  // A zero send timeout would mean "wait for ever"; keep at least 1 ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const DWORD send_timeout = static_cast<DWORD>(std::clamp<long long>(ms, 1, INT_MAX));
  if (::setsockopt(windows::socket_of(handle), SOL_SOCKET, SO_SNDTIMEO,
                   reinterpret_cast<const char*>(&send_timeout), sizeof send_timeout) == SOCKET_ERROR) {
    return fail(windows::last_socket_error());
  }
  return handle;
}

Result<std::size_t, IoError> send_some(const Handle& handle, std::span<const std::uint8_t> data) {
  const int n = ::send(windows::socket_of(handle), reinterpret_cast<const char*>(data.data()),
                       static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), 0);
  if (n == SOCKET_ERROR) return fail(windows::last_socket_error());
  return static_cast<std::size_t>(n);
}

// A peer that closed its end shows as a hang-up. Where the system shows none while the peer's
// data is still unread (as under wine), this cannot tell, and says the peer is there.
bool peer_has_left(NativeHandle socket) {
  WSAPOLLFD state{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return ::WSAPoll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace platform
