#pragma once
// The NCI protocol: "W" CR asks for the weight and "Z" CR zeroes (NCI scales have no tare
// command); the scale answers lines (the weight, then "S" and its status bytes) closed by ETX.

#include <array>
#include <cstdint>
#include <optional>

#include "bridge/device/control.hpp"
#include "bridge/scale/reading.hpp"

namespace scale::protocol {

inline constexpr std::array<std::uint8_t, 2> kNciWeightRequest{'W', device::kCr};
inline constexpr std::array<std::uint8_t, 2> kNciZero{'Z', device::kCr};

std::optional<ScaleReading> parse_nci(Bytes frame);

}  // namespace scale::protocol
