#pragma once
// A TCP device on 127.0.0.1 with an ephemeral port: the program connects, the test accepts
// and plays the device.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support {

// One TCP connection on loopback: an accepted one, from a device's side, or one made to a
// server, from a client's side.
class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  PeerConnection(PeerConnection&& other) noexcept;
  PeerConnection& operator=(PeerConnection&& other) noexcept;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  ~PeerConnection();

  bool is_open() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  void send(const std::vector<std::uint8_t>& bytes);
  // Sends what it can at once; false when the other side is gone or takes nothing more.
  bool try_send(std::string_view bytes);
  // The bytes that arrive within `wait`, at most `limit`; stops early when `limit` came.
  std::vector<std::uint8_t> receive(std::size_t limit,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Whether the other side ends the connection within `wait`; what it sends first is dropped.
  bool wait_closed(std::chrono::milliseconds wait);
  // Says that nothing more will be sent; the other direction stays open.
  void shut_down_sending();
  void close();

 private:
  int fd_ = -1;
};

// A connection to 127.0.0.1:`port`; a closed one when the connect fails.
PeerConnection connect_loopback(std::uint16_t port);

class LoopbackPeer {
 public:
  // `backlog` is how many connections wait unaccepted; beyond it connects hang until
  // the client gives up.
  explicit LoopbackPeer(int backlog = 8);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection, waiting up to `wait`; a closed connection when none came.
  PeerConnection accept(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Stops listening: later connects are refused.
  void close();

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
