#pragma once
// Device links: one kind of byte link (a serial port or a TCP connection) over which the
// fiscal printer drivers and the scales write a request and read exactly one reply frame
// of a declared shape before a deadline. Every operation blocks; a link belongs to one
// job's blocking thread and closes its device when it is dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/config.hpp"
#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/io_error.hpp"

namespace fiscal {

using IoError = platform::IoError;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kLf = 0x0A;
inline constexpr std::uint8_t kCr = 0x0D;

struct SerialSettings {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 7 selects seven data bits, anything else eight
  std::uint8_t stop_bits = 1;  // 2 selects two stop bits, anything else one
  config::Parity parity = config::Parity::None;
};

// The shape of the frame that read_frame waits for. UntilByte uses `byte`; FixedLength
// starts at `byte` and is `length` bytes long. A bare kind converts, so
// `link.read_frame(timeout, FrameKind::StxEtx)` reads.
struct FrameKind {
  enum Kind : std::uint8_t { StxEtx, XmlPacket, TextLine, StxCr, UntilByte, FixedLength };

  constexpr FrameKind(Kind k, std::uint8_t b = 0, std::size_t n = 0) : kind(k), byte(b), length(n) {}

  // How much an incomplete frame may hold before it is taken for noise and dropped.
  constexpr std::size_t buffer_cap() const { return kind == StxEtx ? 2048 : 16384; }

  Kind kind;
  std::uint8_t byte;
  std::size_t length;
};

// Where a frame starts in a buffer; `end` (exclusive) is meaningful only when complete.
struct FrameScan {
  std::size_t start = 0;
  bool complete = false;
  std::size_t end = 0;
  bool operator==(const FrameScan&) const = default;
};

// None when the buffer holds no frame start.
std::optional<FrameScan> scan_frame(std::span<const std::uint8_t> buffer, FrameKind kind);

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

// The fiscal printer's link: a serial port at 8N1 with the configured rate, or TCP with 5 s.
Result<DeviceLinkPtr, IoError> open_link(const config::FiscalLink& link);

// Opens a fresh link to the fiscal printer at each call.
using LinkOpener = std::function<Result<DeviceLinkPtr, IoError>()>;

// An opener holding its own copy of the configured link.
LinkOpener fiscal_link_opener(const config::FiscalConfig& config);

// Whether the port opens for reading and writing; it is closed again at once. Any failure
// is false.
bool probe_serial_port(std::string_view name);

// "COM<n>" for each n from first to last, ascending, that `probe` can open.
std::vector<std::string> list_serial_ports(
    unsigned first, unsigned last, const std::function<bool(std::string_view)>& probe = probe_serial_port);

}  // namespace fiscal
