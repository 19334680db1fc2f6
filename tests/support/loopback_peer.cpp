#include "support/loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::vector<std::uint8_t> PeerConnection::receive(std::size_t limit, std::chrono::milliseconds wait) {
  return fd_io::receive_up_to(fd_, limit, wait);
}

void PeerConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
