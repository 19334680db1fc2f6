#include "platform/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/fd.hpp"

namespace platform {
namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));
static_assert(alignof(sockaddr_storage) <= alignof(SocketAddress));

IoError lookup_error(int code) {
  if (code == EAI_SYSTEM) return IoError::last_os_error();
  return IoError(IoError::Kind::Other,
                 std::string("failed to look up address information: ") + gai_strerror(code));
}

// A zero send timeout would mean "wait for ever"; keep at least 1 us.
timeval to_timeval(std::chrono::nanoseconds d) {
  const auto us = std::max<long long>(1, std::chrono::ceil<std::chrono::microseconds>(d).count());
  return timeval{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
}

Result<void, IoError> set_blocking(const Handle& handle, bool blocking) {
  const int flags = ::fcntl(linux_fd::of(handle), F_GETFL);
  if (flags < 0) return fail(IoError::last_os_error());
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(linux_fd::of(handle), F_SETFL, wanted) < 0) return fail(IoError::last_os_error());
  return {};
}

// A non-blocking connect waited for with poll(), so that the timeout bounds it.
Result<void, IoError> connect_within(const Handle& handle, const SocketAddress& address,
                                     std::chrono::nanoseconds timeout) {
  if (auto r = set_blocking(handle, false); !r) return r;
  const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
  if (::connect(linux_fd::of(handle), target, static_cast<socklen_t>(address.length)) < 0) {
    if (errno != EINPROGRESS) return fail(IoError::last_os_error());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return fail(IoError::from_os(ETIMEDOUT));
      auto ready = wait_writable(handle, left);
      if (!ready) return fail(ready.error());
      if (*ready) break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(linux_fd::of(handle), SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
      return fail(IoError::last_os_error());
    }
    if (error != 0) return fail(IoError::from_os(error));
  }
  return set_blocking(handle, true);
}

}  // namespace

Result<std::vector<SocketAddress>, IoError> resolve_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code != 0) return fail(lookup_error(code));
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SocketAddress address;
    std::memcpy(address.bytes.data(), a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

Result<Handle, IoError> connect_tcp(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  const int family = reinterpret_cast<const sockaddr*>(address.bytes.data())->sa_family;
  Handle handle = linux_fd::socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!handle) return fail(IoError::last_os_error());
  if (auto r = connect_within(handle, address, timeout); !r) return fail(r.error());
  // Requests are small and answered at once; Nagle would only delay them.
  const int on = 1;
  (void)::setsockopt(linux_fd::of(handle), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const timeval send_timeout = to_timeval(timeout);
  if (::setsockopt(linux_fd::of(handle), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) < 0) {
    return fail(IoError::last_os_error());
  }
  return handle;
}

Result<std::size_t, IoError> send_some(const Handle& handle, std::span<const std::uint8_t> data) {
  const ssize_t n = ::send(linux_fd::of(handle), data.data(), data.size(), MSG_NOSIGNAL);
  if (n < 0) return fail(IoError::last_os_error());
  return static_cast<std::size_t>(n);
}

bool peer_has_left(NativeHandle socket) {
  pollfd state{static_cast<int>(socket), POLLRDHUP, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace platform
