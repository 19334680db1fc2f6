#pragma once
// The commands a scale may be given (zero, tare, clear the tare) and the bytes each protocol
// sends for them; the bytes themselves live with their protocol (toledo.hpp, nci.hpp).

#include <cstdint>
#include <optional>

#include "bridge/config.hpp"
#include "bridge/scale/reading.hpp"

namespace scale {

enum class ScaleCommand : std::uint8_t { Zero, Tare, ClearTare };

}  // namespace scale

namespace scale::protocol {

// The bytes of a zero, tare or clear-tare command, or none when the protocol has no such
// command (CAS and text-line scales have none, NCI only zero).
std::optional<Bytes> command_bytes(config::ScaleProtocol protocol, ScaleCommand command);

}  // namespace scale::protocol
