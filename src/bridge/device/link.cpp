#include "bridge/device/link.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "platform/serial.hpp"
#include "platform/tcp.hpp"

namespace device {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr std::size_t kReadChunk = 512;
// How long a serial read lasts when the line has nothing to give.
constexpr nanoseconds kSerialReadSlice = std::chrono::milliseconds(100);

// Drops what cannot belong to a frame and takes out a complete one.
std::optional<Bytes> take_frame(Bytes& received, FrameKind kind) {
  const auto scan = scan_frame(received, kind);
  if (!scan) {
    const std::size_t keep = kept_without_start(kind, received.size());
    received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(keep));
    return std::nullopt;
  }
  received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(scan->start));
  if (scan->complete) {
    const auto length = static_cast<std::ptrdiff_t>(scan->end - scan->start);
    Bytes frame(received.begin(), received.begin() + length);
    received.erase(received.begin(), received.begin() + length);
    return frame;
  }
  if (received.size() > kind.buffer_cap()) received.clear();
  return std::nullopt;
}

Clock::time_point deadline_after(nanoseconds timeout) {
  const auto now = Clock::now();
  if (timeout <= nanoseconds::zero()) return now;
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + timeout;
}

bool is_passing(IoError::Kind kind) {
  return kind == IoError::Kind::WouldBlock || kind == IoError::Kind::TimedOut ||
         kind == IoError::Kind::Interrupted;
}

platform::SerialLine line_of(const SerialSettings& settings) {
  platform::SerialLine line;
  line.baud = settings.baud;
  line.seven_data_bits = settings.data_bits == 7;
  line.two_stop_bits = settings.stop_bits == 2;
  switch (settings.parity) {
    case config::Parity::None:
      line.parity = platform::LineParity::None;
      break;
    case config::Parity::Even:
      line.parity = platform::LineParity::Even;
      break;
    case config::Parity::Odd:
      line.parity = platform::LineParity::Odd;
      break;
  }
  return line;
}

}  // namespace

Result<void, IoError> DeviceLink::write(std::span<const std::uint8_t> data) {
  received_.clear();
  while (!data.empty()) {
    auto written = write_some(data);
    if (!written) {
      if (written.error().kind() == IoError::Kind::Interrupted) continue;
      return fail(written.error());
    }
    if (*written == 0) return fail(IoError(IoError::Kind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(*written);
  }
  return {};
}

Result<Bytes, IoError> DeviceLink::read_frame(nanoseconds timeout, FrameKind kind) {
  const auto deadline = deadline_after(timeout);
  std::array<std::uint8_t, kReadChunk> chunk;
  for (;;) {
    if (auto frame = take_frame(received_, kind)) return std::move(*frame);
    const auto now = Clock::now();
    if (now >= deadline) return fail(IoError(IoError::Kind::TimedOut, "no reply"));
    auto n = read_some(chunk, deadline - now);
    if (n) {
      received_.insert(received_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    } else if (!is_passing(n.error().kind())) {
      return fail(n.error());
    }
  }
}

Result<std::size_t, IoError> SerialLink::read_some(std::span<std::uint8_t> buffer, nanoseconds wait) {
  const auto started = Clock::now();
  auto n = platform::read_some(port_, buffer, std::min(wait, kSerialReadSlice));
  if (!n || *n > 0) return n;
  // A line that has hung up reads nothing at once; wait as long as a silent read would
  // rather than spin until the deadline.
  std::this_thread::sleep_until(started + std::min(wait, kSerialReadSlice));
  return fail(IoError(IoError::Kind::WouldBlock, "no data yet"));
}

Result<std::size_t, IoError> SerialLink::write_some(std::span<const std::uint8_t> data) {
  return platform::write_some(port_, data, write_timeout_);
}

Result<std::size_t, IoError> TcpLink::read_some(std::span<std::uint8_t> buffer, nanoseconds wait) {
  auto n = platform::read_some(socket_, buffer, wait);
  if (n && *n == 0) return fail(IoError(IoError::Kind::ConnectionAborted, "printer closed the connection"));
  return n;
}

Result<std::size_t, IoError> TcpLink::write_some(std::span<const std::uint8_t> data) {
  return platform::send_some(socket_, data);
}

Result<SerialLink, IoError> open_serial_port(std::string_view path, const SerialSettings& settings) {
  auto port = platform::open_serial(path, line_of(settings));
  if (!port) return fail(port.error());
  return SerialLink(std::move(*port));
}

Result<TcpLink, IoError> connect_tcp(const std::string& host, std::uint16_t port, nanoseconds timeout) {
  auto addresses = platform::resolve_tcp(host, port);
  if (!addresses) return fail(addresses.error());
  if (addresses->empty()) return fail(IoError(IoError::Kind::NotFound, "unknown printer address"));
  auto socket = platform::connect_tcp(addresses->front(), timeout);
  if (!socket) return fail(socket.error());
  return TcpLink(std::move(*socket));
}

bool probe_serial_port(std::string_view name) {
  return platform::probe_serial(name);
}

std::vector<std::string> list_serial_ports(unsigned first, unsigned last,
                                           const std::function<bool(std::string_view)>& probe) {
  std::vector<std::string> ports;
  for (unsigned n = first; n <= last; ++n) {
    std::string name = "COM" + std::to_string(n);
    if (probe(name)) ports.push_back(std::move(name));
    if (n == last) break;  // last may be the largest unsigned
  }
  return ports;
}

}  // namespace device
