#pragma once
// The Mettler Toledo 8217 protocol: "W" asks for the weight, "Z", "T" CR and "C" zero, tare
// and clear the tare; the scale answers STX, the weight text or "?" and a status byte, CR.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/device/control.hpp"
#include "bridge/scale/reading.hpp"

namespace scale::protocol {

inline constexpr std::array<std::uint8_t, 1> kToledoWeightRequest{'W'};
inline constexpr std::array<std::uint8_t, 1> kToledoZero{'Z'};
inline constexpr std::array<std::uint8_t, 2> kToledoTare{'T', device::kCr};  // the only command with CR
inline constexpr std::array<std::uint8_t, 1> kToledoClearTare{'C'};

// The bytes after an STX up to the first CR (or the end), each masked to 7 bits.
std::string reply_text(Bytes after_stx);

std::optional<ScaleReading> parse_toledo(Bytes frame);

}  // namespace scale::protocol
