// The payment-terminal framings: the first byte picks the framing, the rest is what the
// terminal sent. A frame found lies within the buffer, and splitting the buffer frame by
// frame, as the relay does, takes every byte or stops at an error or an unfinished frame.

#include <variant>

#include "bridge/terminal.hpp"
#include "fuzz.hpp"

namespace {

using terminal::TerminalFraming;

constexpr TerminalFraming kFramings[] = {TerminalFraming::zvt, TerminalFraming::ecreft, TerminalFraming::len4,
                                         TerminalFraming::stx, TerminalFraming::raw};

std::string seed(TerminalFraming framing, std::string_view bytes) {
  return std::string(1, static_cast<char>(framing)) + std::string(bytes);
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  using namespace std::string_view_literals;
  return {
      // ZVT: class, instruction, length (or 0xFF and a little-endian u16), data.
      seed(TerminalFraming::zvt, "\x80\x00\x00\x06\x0F\xFF\x03\x00\x01\x02\x03"sv),
      seed(TerminalFraming::zvt, "\x06\x01\x02\xAA\xBB"sv),
      // ECR: ACK, NAK, or STX data ETX and one check byte.
      seed(TerminalFraming::ecreft, "\x06\x02\x41\x03\x7F\x15"sv),
      // A big-endian u32 length, then that many bytes.
      seed(TerminalFraming::len4, "\x00\x00\x00\x03" "abc" "\x00\x00\x00\x00"sv),
      seed(TerminalFraming::len4, "\x00\x0F\x42\x41"sv),
      seed(TerminalFraming::stx, "\x02\x41\x03\x02\x42"sv),
      seed(TerminalFraming::raw, "anything at all"sv),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const TerminalFraming framing = kFramings[data[0] % std::size(kFramings)];
  std::span<const std::uint8_t> buffer(data + 1, size - 1);
  for (;;) {
    const terminal::Split split = terminal::split_frame(buffer, framing);
    const auto* length = std::get_if<std::size_t>(&split);
    if (length == nullptr) return 0;
    fuzz::require(*length >= 1 && *length <= buffer.size(), "a frame lies within the buffer");
    buffer = buffer.subspan(*length);
  }
}
