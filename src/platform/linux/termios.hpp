#pragma once
// The terminal settings that open_serial asks for, apart so that tests can check the values
// a pseudo-terminal would refuse (it stays 8 bits without parity).

#include <termios.h>

#include "common/result.hpp"
#include "platform/io_error.hpp"
#include "platform/serial.hpp"

namespace platform::linux_tty {

// `current` turned into raw mode with the line's settings: no flow control of any kind, no
// translation of bytes, reads that return within 100 ms with whatever arrived. A rate the
// system has no constant for is InvalidInput.
Result<termios, IoError> make_termios(const termios& current, const SerialLine& line);

}  // namespace platform::linux_tty
