#include "bridge/terminal_framing.hpp"

#include <algorithm>
#include <optional>

#include "bridge/device/control.hpp"
#include "bridge/reply.hpp"
#include "common/enum_texts.hpp"

namespace terminal {
namespace {

// In the order of the enumeration.
constexpr std::string_view kFramings[] = {"zvt", "ecreft", "len4", "stx", "raw"};

Split complete_at(std::size_t total, std::size_t have) {
  if (have < total) return NeedMore{};
  return total;
}

// The index of the first ETX after the leading STX, if it has arrived.
std::optional<std::size_t> find_etx(std::span<const std::uint8_t> b) {
  const auto it = std::find(b.begin() + 1, b.end(), device::kEtx);
  if (it == b.end()) return std::nullopt;
  return static_cast<std::size_t>(it - b.begin());
}

Split unended_frame(std::size_t have) {
  if (have > kMaxUnendedFrame) return SplitError::TooLong;
  return NeedMore{};
}

Split split_zvt(std::span<const std::uint8_t> b) {
  if (b.size() < 3) return NeedMore{};
  if (b[2] != 0xFF) return complete_at(3 + std::size_t{b[2]}, b.size());
  if (b.size() < 5) return NeedMore{};
  const std::size_t length = b[3] | std::size_t{b[4]} << 8;
  return complete_at(5 + length, b.size());
}

Split split_ecreft(std::span<const std::uint8_t> b) {
  if (b[0] == device::kAck || b[0] == device::kNak) return std::size_t{1};
  if (b[0] != device::kStx) return SplitError::Garbage;
  const auto end = find_etx(b);
  if (!end) return unended_frame(b.size());
  return complete_at(*end + 2, b.size());  // the check byte follows the ETX
}

Split split_len4(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return NeedMore{};
  const std::uint32_t length =
      std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
  if (length > kMaxLen4Length) return SplitError::TooLong;
  return complete_at(4 + std::size_t{length}, b.size());
}

Split split_stx(std::span<const std::uint8_t> b) {
  if (b[0] != device::kStx) return SplitError::Garbage;
  const auto end = find_etx(b);
  if (!end) return unended_frame(b.size());
  return *end + 1;
}

}  // namespace

std::span<const std::string_view> texts_of(TerminalFraming) {
  return kFramings;
}

Split split_frame(std::span<const std::uint8_t> buffer, TerminalFraming framing) {
  if (buffer.empty()) return NeedMore{};
  switch (framing) {
    case TerminalFraming::zvt:
      return split_zvt(buffer);
    case TerminalFraming::ecreft:
      return split_ecreft(buffer);
    case TerminalFraming::len4:
      return split_len4(buffer);
    case TerminalFraming::stx:
      return split_stx(buffer);
    case TerminalFraming::raw:
      return buffer.size();
  }
  return NeedMore{};
}

std::string_view frame_error_code(SplitError error) {
  return enums::text_of(error == SplitError::Garbage ? reply::Code::FrameGarbage : reply::Code::FrameTooLong);
}

}  // namespace terminal
