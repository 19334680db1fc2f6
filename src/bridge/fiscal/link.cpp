#include "bridge/fiscal/link.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <variant>

#include "platform/serial.hpp"
#include "platform/tcp.hpp"

namespace fiscal {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr std::string_view kPacketOpen = "<packet";
constexpr std::string_view kPacketClose = "</packet>";
// An XML buffer without a packet start keeps this much: "<packet" may be split over reads.
constexpr std::size_t kXmlTailKept = kPacketOpen.size() - 1;
constexpr std::size_t kReadChunk = 512;
// How long a serial read lasts when the line has nothing to give.
constexpr nanoseconds kSerialReadSlice = std::chrono::milliseconds(100);
constexpr nanoseconds kFiscalConnectTimeout = std::chrono::seconds(5);

std::size_t find_byte(std::span<const std::uint8_t> buffer, std::size_t from, std::uint8_t byte) {
  const auto it = std::find(buffer.begin() + from, buffer.end(), byte);
  return static_cast<std::size_t>(it - buffer.begin());
}

std::size_t find_text(std::span<const std::uint8_t> buffer, std::size_t from, std::string_view text) {
  const auto it = std::search(buffer.begin() + from, buffer.end(), text.begin(), text.end(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return static_cast<std::size_t>(it - buffer.begin());
}

bool is_line_break(std::uint8_t b) {
  return b == kCr || b == kLf;
}

// A frame from `start` that ends with the first `end_byte` after it (included).
FrameScan delimited(std::span<const std::uint8_t> buffer, std::size_t start, std::uint8_t end_byte) {
  const std::size_t at = find_byte(buffer, start, end_byte);
  if (at == buffer.size()) return {start, false, 0};
  return {start, true, at + 1};
}

std::optional<FrameScan> scan_xml(std::span<const std::uint8_t> buffer) {
  const std::size_t start = find_text(buffer, 0, kPacketOpen);
  if (start == buffer.size()) return std::nullopt;
  const std::size_t close = find_text(buffer, start, kPacketClose);
  if (close == buffer.size()) return FrameScan{start, false, 0};
  return FrameScan{start, true, close + kPacketClose.size()};
}

std::optional<FrameScan> scan_text_line(std::span<const std::uint8_t> buffer) {
  const auto first = std::find_if_not(buffer.begin(), buffer.end(), is_line_break);
  if (first == buffer.end()) return std::nullopt;
  const auto stop = std::find_if(first, buffer.end(), is_line_break);
  const auto start = static_cast<std::size_t>(first - buffer.begin());
  if (stop == buffer.end()) return FrameScan{start, false, 0};
  return FrameScan{start, true, static_cast<std::size_t>(stop - buffer.begin())};
}

// Step 3 of a read: drop what cannot belong to a frame and take out a complete one.
std::optional<Bytes> take_frame(Bytes& received, FrameKind kind) {
  const auto scan = scan_frame(received, kind);
  if (!scan) {
    const std::size_t keep = kind.kind == FrameKind::XmlPacket ? std::min(received.size(), kXmlTailKept) : 0;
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

std::optional<FrameScan> scan_frame(std::span<const std::uint8_t> buffer, FrameKind kind) {
  if (buffer.empty()) return std::nullopt;
  switch (kind.kind) {
    case FrameKind::StxEtx:
    case FrameKind::StxCr: {
      const std::size_t start = find_byte(buffer, 0, kStx);
      if (start == buffer.size()) return std::nullopt;
      return delimited(buffer, start, kind.kind == FrameKind::StxEtx ? kEtx : kCr);
    }
    case FrameKind::XmlPacket:
      return scan_xml(buffer);
    case FrameKind::TextLine:
      return scan_text_line(buffer);
    case FrameKind::UntilByte:
      return delimited(buffer, 0, kind.byte);
    case FrameKind::FixedLength: {
      const std::size_t start = find_byte(buffer, 0, kind.byte);
      if (start == buffer.size()) return std::nullopt;
      if (buffer.size() - start < kind.length) return FrameScan{start, false, 0};
      return FrameScan{start, true, start + kind.length};
    }
  }
  return std::nullopt;
}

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

Result<DeviceLinkPtr, IoError> open_link(const config::FiscalLink& link) {
  if (const auto* serial = std::get_if<config::FiscalSerial>(&link)) {
    auto opened = open_serial_port(serial->path, SerialSettings{.baud = serial->baud});
    if (!opened) return fail(opened.error());
    return DeviceLinkPtr(std::make_unique<SerialLink>(std::move(*opened)));
  }
  const auto& network = std::get<config::Network>(link);
  auto opened = connect_tcp(network.host, network.port, kFiscalConnectTimeout);
  if (!opened) return fail(opened.error());
  return DeviceLinkPtr(std::make_unique<TcpLink>(std::move(*opened)));
}

LinkOpener fiscal_link_opener(const config::FiscalConfig& config) {
  return [link = config.link] { return open_link(link); };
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

}  // namespace fiscal
