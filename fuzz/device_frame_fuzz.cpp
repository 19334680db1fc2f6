// The device frame scanner under every fiscal printer and scale link: a frame found lies
// within the buffer, and a link that receives the bytes in pieces hands out frames of the
// shape asked for, never more than it received.

#include <chrono>

#include "bridge/device/control.hpp"
#include "bridge/device/link.hpp"
#include "fuzz.hpp"
#include "support/scripted_link.hpp"

namespace {

using device::FrameKind;

// The frame shape from two bytes of the input.
FrameKind kind_of(std::uint8_t selector, std::uint8_t parameter) {
  switch (selector % 6) {
    case 0:
      return FrameKind::StxEtx;
    case 1:
      return FrameKind::XmlPacket;
    case 2:
      return FrameKind::TextLine;
    case 3:
      return FrameKind::StxCr;
    case 4:
      return FrameKind(FrameKind::UntilByte, parameter);
    default:
      return FrameKind(FrameKind::FixedLength, device::kStx, 1 + parameter % 32);
  }
}

std::string seed(std::uint8_t selector, std::uint8_t parameter, std::string_view bytes) {
  return std::string{static_cast<char>(selector), static_cast<char>(parameter), '\x07'} + std::string(bytes);
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  using namespace std::string_view_literals;
  return {
      seed(0, 0, "noise\x02\x30\x01\x31\x03\x12\x34"sv),  // STX ... ETX with a check after it
      seed(1, 0, R"(<packet crc="0a1b2c3d"><info/></packet>)"),
      seed(2, 0, "ST,GS,+0001.234kg\r\n"sv),
      seed(3, 0, "\x02S 001.50kg\r"sv),
      seed(4, 0x03, "\x0A 12.345\x03"sv),
      seed(5, 12, "\x06\x02S 001.50kg\r\n"sv),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const FrameKind kind = kind_of(data[0], data[1]);
  const std::size_t piece = 1 + data[2] % 64;
  const std::span<const std::uint8_t> bytes(data + 3, size - 3);

  if (const auto scan = device::scan_frame(bytes, kind)) {
    fuzz::require(scan->start < bytes.size(), "a frame starts within the buffer");
    if (scan->complete)
      fuzz::require(scan->start < scan->end && scan->end <= bytes.size(), "a frame ends within the buffer");
  }

  // The device sends all of the bytes for the one request, a read taking `piece` at most.
  test_support::ScriptedLink link(
      [&](std::string_view) { return std::vector<std::string>{std::string(fuzz::text(data + 3, size - 3))}; },
      piece);
  const std::uint8_t request = 0;
  fuzz::require(link.write({&request, 1}).has_value(), "a scripted device takes the request");
  std::size_t handed_out = 0;
  while (auto frame = link.read_frame(std::chrono::seconds(1), kind)) {
    fuzz::require(!frame->empty(), "a frame is never empty");
    handed_out += frame->size();
    fuzz::require(handed_out <= bytes.size(), "frames hold no more than was received");
  }
  return 0;
}
