#pragma once
// One gate per device for the whole process: a printer's jobs from every connection and from
// the window take turns at the same gate, and so do all scale actions.

#include <string_view>

#include "bridge/device/gate.hpp"

namespace device {

// The gate of the device that `key` names ("scale", "printer queue Kitchen", ...), made when
// first asked for. A gate that nobody holds and that has nothing queued, running or abandoned
// is dropped, so keys made from what pages send never pile up.
Gate gate_for(std::string_view key);

}  // namespace device
