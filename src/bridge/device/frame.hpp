#pragma once
// The shapes of the reply frames that devices send, and the scanner that finds one in the
// bytes received so far.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace device {

// The shape of the frame that a read waits for. UntilByte uses `byte`; FixedLength starts at
// `byte` and is `length` bytes long. A bare kind converts, so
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

// How much of a buffer without a frame start is kept for the next read: an XML packet's
// opening may be split over two reads.
std::size_t kept_without_start(FrameKind kind, std::size_t buffered);

}  // namespace device
