#include "platform/serial.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <charconv>

#include "platform/linux/fd.hpp"
#include "platform/linux/termios.hpp"

namespace platform {
namespace linux_tty {
namespace {

struct Rate {
  std::uint32_t baud;
  speed_t speed;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

Result<termios, IoError> make_termios(const termios& current, const SerialLine& line) {
  termios t = current;
  ::cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL | (line.seven_data_bits ? CS7 : CS8);
  if (line.two_stop_bits) t.c_cflag |= CSTOPB;
  if (line.parity != LineParity::None) t.c_cflag |= PARENB;
  if (line.parity == LineParity::Odd) t.c_cflag |= PARODD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;
  for (const Rate& rate : kRates) {
    if (rate.baud == line.baud) {
      if (::cfsetispeed(&t, rate.speed) < 0 || ::cfsetospeed(&t, rate.speed) < 0) break;
      return t;
    }
  }
  return fail(IoError::from_os(EINVAL));
}

}  // namespace linux_tty

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Port names are case-insensitive where they come from.
bool is_com(std::string_view word) {
  return (word[0] | 0x20) == 'c' && (word[1] | 0x20) == 'o' && (word[2] | 0x20) == 'm';
}

// O_NONBLOCK keeps the open from waiting for a modem's carrier, and reads and writes from
// blocking past the waits that read_some and write_some are given.
Result<Handle, IoError> open_existing(std::string_view name) {
  const std::string path = serial_device_path(name);
  Handle handle = linux_fd::device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!handle) return fail(IoError::last_os_error());
  return handle;
}

}  // namespace

std::string serial_device_path(std::string_view name) {
  std::string_view port = name;
  if (port.starts_with(kDevicePrefix)) port.remove_prefix(kDevicePrefix.size());
  if (port.size() > 3 && is_com(port.substr(0, 3))) {
    const std::string_view digits = port.substr(3);
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && digits.front() != '0') {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return std::string(name);
}

Result<Handle, IoError> open_serial(std::string_view name, const SerialLine& line) {
  auto handle = open_existing(name);
  if (!handle) return handle;
  termios current{};
  if (::tcgetattr(linux_fd::of(*handle), &current) < 0) return fail(IoError::last_os_error());
  auto wanted = linux_tty::make_termios(current, line);
  if (!wanted) return fail(wanted.error());
  if (::tcsetattr(linux_fd::of(*handle), TCSANOW, &*wanted) < 0) return fail(IoError::last_os_error());
  // A port belongs to one link at a time, as on systems where a second open is refused.
  (void)::ioctl(linux_fd::of(*handle), TIOCEXCL);
  return handle;
}

bool probe_serial(std::string_view name) {
  return open_existing(name).has_value();
}

}  // namespace platform
