#include "bridge/device/frame.hpp"

#include <algorithm>
#include <string_view>

#include "bridge/device/control.hpp"

namespace device {
namespace {

constexpr std::string_view kPacketOpen = "<packet";
constexpr std::string_view kPacketClose = "</packet>";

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

std::size_t kept_without_start(FrameKind kind, std::size_t buffered) {
  if (kind.kind != FrameKind::XmlPacket) return 0;
  return std::min(buffered, kPacketOpen.size() - 1);
}

}  // namespace device
