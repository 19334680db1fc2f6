#include "support/loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "support/fd_io.hpp"

namespace test_support {

PeerConnection::PeerConnection(PeerConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PeerConnection& PeerConnection::operator=(PeerConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PeerConnection::~PeerConnection() {
  close();
}

void PeerConnection::send(std::string_view bytes) {
  fd_io::send_all(fd_, bytes);
}

void PeerConnection::send(const std::vector<std::uint8_t>& bytes) {
  send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool PeerConnection::try_send(std::string_view bytes) {
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n == static_cast<ssize_t>(bytes.size());
}

bool PeerConnection::wait_closed(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

void PeerConnection::shut_down_sending() {
  ::shutdown(fd_, SHUT_WR);
}

std::vector<std::uint8_t> PeerConnection::receive(std::size_t limit, std::chrono::milliseconds wait) {
  return fd_io::receive_up_to(fd_, limit, wait);
}

void PeerConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PeerConnection connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  PeerConnection connection(fd);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) connection.close();
  return connection;
}

LoopbackPeer::LoopbackPeer(int backlog) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, backlog) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback listener failed");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  close();
}

PeerConnection LoopbackPeer::accept(std::chrono::milliseconds wait) {
  pollfd entry{listener_, POLLIN, 0};
  if (listener_ < 0 || ::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return PeerConnection(-1);
  return PeerConnection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
}

void LoopbackPeer::close() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

}  // namespace test_support
