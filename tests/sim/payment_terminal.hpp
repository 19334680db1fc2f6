#pragma once
// A payment terminal on loopback for the relay's tests. Every accepted connection plays the
// same script (send bytes, pause, wait for bytes from the relay, close or reset) and the
// terminal records every byte it receives. It does not speak a terminal protocol: the relay
// only splits frames, so the script sends the frames byte for byte.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace sim {

class PaymentTerminal {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // One write: bytes sent in one step leave together, so frames joined here usually reach
  // the relay in one read.
  struct Send {
    Bytes bytes;
  };
  struct Pause {
    std::chrono::milliseconds duration;
  };
  // Waits until this connection has received `total` bytes in all.
  struct AwaitBytes {
    std::size_t total;
  };
  // Orderly end of the terminal's side (FIN); it still reads what the relay sends.
  struct Close {};
  // Abortive close (RST).
  struct Reset {};
  using Step = std::variant<Send, Pause, AwaitBytes, Close, Reset>;

  explicit PaymentTerminal(std::vector<Step> script = {},
                           boost::asio::ip::address listen = boost::asio::ip::address_v4::loopback());
  ~PaymentTerminal();
  PaymentTerminal(const PaymentTerminal&) = delete;
  PaymentTerminal& operator=(const PaymentTerminal&) = delete;

  std::uint16_t port() const { return port_; }

  // Everything received so far, over all connections.
  Bytes received() const;
  std::size_t connections() const;

  // Waits (up to `timeout`) until `count` bytes were received in all.
  bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` connections have been ended by the relay's side.
  bool wait_for_hangups(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections ended by the relay's side so far.
  std::size_t hangups() const;

  // `stream` cut before each offset in `cuts`, the pieces sent with `pause` between them.
  static std::vector<Step> pieces(const Bytes& stream, const std::vector<std::size_t>& cuts,
                                  std::chrono::milliseconds pause);

 private:
  struct Connection;

  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> play(std::shared_ptr<Connection> connection);
  boost::asio::awaitable<void> record(std::shared_ptr<Connection> connection);

  template <class Predicate>
  bool wait(std::chrono::milliseconds timeout, Predicate predicate) const;

  const std::vector<Step> script_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Bytes received_;
  std::size_t connections_ = 0;
  std::size_t hangups_ = 0;

  // Declared last: the coroutines on the io_context use everything above.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace sim
