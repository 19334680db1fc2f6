#pragma once
// The CAS protocol: ENQ, the scale's ACK, then DC1 asks for a weight frame of 13 bytes from
// its STX (status, sign, six weight characters, two unit characters, CR LF). CAS scales take
// no commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "bridge/device/control.hpp"
#include "bridge/scale/reading.hpp"

namespace scale::protocol {

inline constexpr std::array<std::uint8_t, 1> kCasEnquiry{device::kEnq};
inline constexpr std::array<std::uint8_t, 1> kCasWeightRequest{device::kDc1};
inline constexpr std::size_t kCasFrameLength = 13;

std::optional<ScaleReading> parse_cas(Bytes frame);

}  // namespace scale::protocol
