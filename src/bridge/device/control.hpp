#pragma once
// The control bytes that frame device conversations: fiscal printers, scales and payment
// terminals all mark their frames with the same few ASCII codes.

#include <cstdint>

namespace device {

inline constexpr std::uint8_t kStx = 0x02;  // start of text
inline constexpr std::uint8_t kEtx = 0x03;  // end of text
inline constexpr std::uint8_t kEnq = 0x05;  // enquiry
inline constexpr std::uint8_t kAck = 0x06;  // acknowledge
inline constexpr std::uint8_t kLf = 0x0A;   // line feed
inline constexpr std::uint8_t kCr = 0x0D;   // carriage return
inline constexpr std::uint8_t kDc1 = 0x11;  // device control one
inline constexpr std::uint8_t kNak = 0x15;  // negative acknowledge

}  // namespace device
