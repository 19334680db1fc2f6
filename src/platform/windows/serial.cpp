#include "platform/serial.hpp"

#include <windows.h>

#include "platform/windows/native.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Reads return within about 100 ms with what arrived, sooner when a gap of 50 ms follows
// received bytes; a write gives up after 5 s.
constexpr COMMTIMEOUTS kTimeouts{
    .ReadIntervalTimeout = 50,
    .ReadTotalTimeoutMultiplier = 0,
    .ReadTotalTimeoutConstant = 100,
    .WriteTotalTimeoutMultiplier = 0,
    .WriteTotalTimeoutConstant = 5000,
};

// An existing port for reading and writing, shared with nobody.
Result<Handle, IoError> open_existing(std::string_view name) {
  const std::wstring path = windows::widen(serial_device_path(name));
  HANDLE port = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return fail(IoError::last_os_error());
  return windows::device(port);
}

BYTE parity_of(LineParity parity) {
  switch (parity) {
    case LineParity::Even:
      return EVENPARITY;
    case LineParity::Odd:
      return ODDPARITY;
    case LineParity::None:
      break;
  }
  return NOPARITY;
}

// Binary mode, parity checking only with a parity, and every other flag cleared: no flow
// control of either kind, DTR and RTS left alone, no replaced or stripped bytes, no abort on
// error. The XON/XOFF limits and characters keep what the port had.
void set_line(DCB& dcb, const SerialLine& line) {
  dcb.BaudRate = line.baud;
  dcb.ByteSize = line.seven_data_bits ? 7 : 8;
  dcb.Parity = parity_of(line.parity);
  dcb.StopBits = line.two_stop_bits ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = line.parity != LineParity::None;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.fDummy2 = 0;
}

}  // namespace

std::string serial_device_path(std::string_view name) {
  if (name.starts_with(kDevicePrefix)) return std::string(name);
  return std::string(kDevicePrefix) + std::string(name);
}

Result<Handle, IoError> open_serial(std::string_view name, const SerialLine& line) {
  auto port = open_existing(name);
  if (!port) return port;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(windows::handle_of(*port), &dcb)) return fail(IoError::last_os_error());
  set_line(dcb, line);
  if (!::SetCommState(windows::handle_of(*port), &dcb)) return fail(IoError::last_os_error());
  COMMTIMEOUTS timeouts = kTimeouts;
  if (!::SetCommTimeouts(windows::handle_of(*port), &timeouts)) return fail(IoError::last_os_error());
  return port;
}

bool probe_serial(std::string_view name) {
  return open_existing(name).has_value();
}

}  // namespace platform
