#pragma once
// Serial ports. A configured Windows-style name "COMn" (optionally written "\\.\COMn") is
// the n-th port of the system; any other text is a device path used as written.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/io_error.hpp"

namespace platform {

enum class LineParity { None, Even, Odd };

struct SerialLine {
  std::uint32_t baud = 9600;
  bool seven_data_bits = false;
  bool two_stop_bits = false;
  LineParity parity = LineParity::None;
};

// The device path that a configured port name stands for.
std::string serial_device_path(std::string_view name);

// Opens an existing port for reading and writing, sets raw mode with `line` and no flow
// control, and takes it for this process alone. Writes through write_some must pass their
// own bound.
Result<Handle, IoError> open_serial(std::string_view name, const SerialLine& line);

// Whether the port opens for reading and writing; it is closed again at once and its
// settings are left alone.
bool probe_serial(std::string_view name);

}  // namespace platform
