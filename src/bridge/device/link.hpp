#pragma once
// Device links: one kind of byte link (a serial port or a TCP connection) over which the
// fiscal printer drivers and the scales write a request and read exactly one reply frame of
// a declared shape before a deadline. Every operation blocks; a link belongs to the device's
// worker and closes its device when it is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/config.hpp"
#include "bridge/device/frame.hpp"
#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/io_error.hpp"

namespace device {

using IoError = platform::IoError;
using Bytes = std::vector<std::uint8_t>;

struct SerialSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 7 selects seven data bits, anything else eight
  std::uint8_t stop_bits = 1;  // 2 selects two stop bits, anything else one
  config::Parity parity = config::Parity::None;
};

// An open link to a device. Exchanges are one write followed by one or more read_frame
// calls; a driver skips frames that do not answer it by reading again.
class DeviceLink {
 public:
  DeviceLink() = default;
  DeviceLink(DeviceLink&&) = default;
  DeviceLink& operator=(DeviceLink&&) = default;
  virtual ~DeviceLink() = default;

  // Discards every received byte not yet returned, so that a reply is always read after
  // its own request, then writes all of `data`.
  Result<void, IoError> write(std::span<const std::uint8_t> data);

  // One frame of `kind`, waiting until now + timeout at most: TimedOut "no reply" after
  // that. A frame already complete in the receive buffer is returned even with no time
  // left. Bytes after the frame stay buffered until the next read or write.
  Result<Bytes, IoError> read_frame(std::chrono::nanoseconds timeout, FrameKind kind);

  Result<Bytes, IoError> read_stx_frame(std::chrono::nanoseconds timeout) {
    return read_frame(timeout, FrameKind::StxEtx);
  }

 protected:
  // One read of at most `buffer.size()` bytes, waiting up to `wait` for the first.
  // WouldBlock, TimedOut and Interrupted errors are passing; read_frame tries again.
  virtual Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer,
                                                 std::chrono::nanoseconds wait) = 0;
  // One write call; 0 means the device took nothing.
  virtual Result<std::size_t, IoError> write_some(std::span<const std::uint8_t> data) = 0;

 private:
  Bytes received_;
};

using DeviceLinkPtr = std::unique_ptr<DeviceLink>;

class SerialLink : public DeviceLink {
 public:
  static constexpr std::chrono::milliseconds kWriteTimeout{5000};

  explicit SerialLink(platform::Handle port, std::chrono::nanoseconds write_timeout = kWriteTimeout)
      : port_(std::move(port)), write_timeout_(write_timeout) {}

 protected:
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer,
                                         std::chrono::nanoseconds wait) override;
  Result<std::size_t, IoError> write_some(std::span<const std::uint8_t> data) override;

 private:
  platform::Handle port_;
  std::chrono::nanoseconds write_timeout_;
};

class TcpLink : public DeviceLink {
 public:
  explicit TcpLink(platform::Handle socket) : socket_(std::move(socket)) {}

 protected:
  Result<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer,
                                         std::chrono::nanoseconds wait) override;
  Result<std::size_t, IoError> write_some(std::span<const std::uint8_t> data) override;

 private:
  platform::Handle socket_;
};

// Opens an existing port ("COMn" or a device path) in raw mode with `settings`, no flow
// control, reads that return within about 100 ms and writes bounded by 5 s.
Result<SerialLink, IoError> open_serial_port(std::string_view path, const SerialSettings& settings);

// Connects to the first address the host resolves to (NotFound "unknown printer address"
// when there is none) within `timeout`, which also bounds every send.
Result<TcpLink, IoError> connect_tcp(const std::string& host, std::uint16_t port,
                                     std::chrono::nanoseconds timeout);

// Whether the port opens for reading and writing; it is closed again at once. Any failure
// is false.
bool probe_serial_port(std::string_view name);

// "COM<n>" for each n from first to last, ascending, that `probe` can open.
std::vector<std::string> list_serial_ports(
    unsigned first, unsigned last, const std::function<bool(std::string_view)>& probe = probe_serial_port);

}  // namespace device
