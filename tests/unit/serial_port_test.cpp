// Serial ports on Linux: the terminal settings asked for, opening a pseudo-terminal, and
// the probe.

#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/device/link.hpp"
#include "platform/linux/termios.hpp"
#include "platform/serial.hpp"
#include "support/pty_pair.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::LineParity;
using platform::SerialLine;

struct TermiosCase {
  const char* name;
  SerialLine line;
  tcflag_t size;
  bool parity;
  bool odd;
  bool two_stop;
  speed_t speed;
};

void PrintTo(const TermiosCase& c, std::ostream* os) {
  *os << c.name;
}

class MakeTermios : public testing::TestWithParam<TermiosCase> {};

TEST_P(MakeTermios, AsksForRawLineWithoutFlowControl) {
  const TermiosCase& c = GetParam();
  termios current{};
  // Start from a cooked terminal with flow control, as a port may be left by others.
  current.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
  current.c_oflag = OPOST | ONLCR;
  current.c_cflag = CS8 | CRTSCTS | HUPCL;
  current.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  current.c_cc[VMIN] = 1;
  auto t = platform::linux_tty::make_termios(current, c.line);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->c_cflag & CSIZE, c.size);
  EXPECT_EQ((t->c_cflag & PARENB) != 0, c.parity);
  EXPECT_EQ((t->c_cflag & PARODD) != 0, c.odd);
  EXPECT_EQ((t->c_cflag & CSTOPB) != 0, c.two_stop);
  EXPECT_EQ(t->c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(t->c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t->c_iflag & (IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t->c_oflag & OPOST, 0u);
  EXPECT_EQ(t->c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t->c_cc[VMIN], 0);
  EXPECT_EQ(t->c_cc[VTIME], 1);
  EXPECT_EQ(cfgetispeed(&*t), c.speed);
  EXPECT_EQ(cfgetospeed(&*t), c.speed);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MakeTermios,
    testing::Values(
        TermiosCase{"baud_9600_8N1", {9600, false, false, LineParity::None}, CS8, false, false, false, B9600},
        TermiosCase{"baud_2400_7E2", {2400, true, true, LineParity::Even}, CS7, true, false, true, B2400},
        TermiosCase{"baud_19200_8O1", {19200, false, false, LineParity::Odd}, CS8, true, true, false, B19200},
        TermiosCase{
            "baud_115200_7N1", {115200, true, false, LineParity::None}, CS7, false, false, false, B115200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeTermios, RateWithoutASystemConstantIsInvalid) {
  auto t = platform::linux_tty::make_termios(termios{}, {12345, false, false, LineParity::None});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), platform::IoError::Kind::InvalidInput);
  EXPECT_EQ(t.error().text(), "Invalid argument (os error 22)");
}

TEST(SerialSettings, OnlyTwoSelectsTwoStopBits) {
  struct Case {
    std::uint8_t data_bits, stop_bits;
    tcflag_t size;
    bool two_stop;
  };
  for (const Case c :
       {Case{7, 2, CS7, true}, Case{8, 1, CS8, false}, Case{5, 0, CS8, false}, Case{9, 3, CS8, false}}) {
    test_support::PtyPair pty;
    // A pseudo-terminal keeps 8 data bits whatever is asked (MakeTermios covers them), but
    // it shows the stop bits; every data-bit value must still open the port.
    device::SerialSettings settings{.baud = 4800, .data_bits = c.data_bits, .stop_bits = c.stop_bits};
    auto link = device::open_serial_port(pty.path(), settings);
    ASSERT_TRUE(link) << link.error().text();
    const termios held = pty.settings();
    EXPECT_EQ((held.c_cflag & CSTOPB) != 0, c.two_stop) << int(c.stop_bits);
    EXPECT_EQ(cfgetospeed(&held), speed_t(B4800));
  }
}

TEST(OpenSerialPort, SetsTheLineOnTheDevice) {
  test_support::PtyPair pty;
  auto link = device::open_serial_port(pty.path(), {.baud = 19200});
  ASSERT_TRUE(link) << link.error().text();
  const termios held = pty.settings();
  EXPECT_EQ(cfgetispeed(&held), speed_t(B19200));
  EXPECT_EQ(cfgetospeed(&held), speed_t(B19200));
  EXPECT_EQ(held.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(held.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(held.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(held.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(held.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(held.c_oflag & OPOST, 0u);
  EXPECT_EQ(held.c_cc[VMIN], 0);
  EXPECT_EQ(held.c_cc[VTIME], 1);
}

TEST(OpenSerialPort, TakesThePortForItself) {
  test_support::PtyPair pty;
  auto port = platform::open_serial(pty.path(), {});
  ASSERT_TRUE(port) << port.error().text();
  int exclusive = 0;
  ASSERT_EQ(::ioctl(static_cast<int>(port->native()), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
}

TEST(OpenSerialPort, FailuresAreSystemErrors) {
  test_support::TempDir dir;
  std::ofstream(dir / "plain") << "not a terminal";
  struct Case {
    std::string path;
    std::string text;
  };
  for (const Case& c : {Case{(dir / "missing").string(), "No such file or directory (os error 2)"},
                        Case{(dir / "plain").string(), "Inappropriate ioctl for device (os error 25)"}}) {
    auto link = device::open_serial_port(c.path, {});
    ASSERT_FALSE(link) << c.path;
    EXPECT_EQ(link.error().text(), c.text);
    EXPECT_TRUE(link.error().os_code().has_value());
  }
}

TEST(SerialDevicePath, ComNamesAreTheSystemsSerialPorts) {
  struct Case {
    const char* name;
    const char* path;
  };
  for (const Case& c :
       {Case{"COM1", "/dev/ttyS0"}, Case{"COM12", "/dev/ttyS11"}, Case{"\\\\.\\COM3", "/dev/ttyS2"},
        Case{"com2", "/dev/ttyS1"}, Case{"COM0", "COM0"}, Case{"COM01", "COM01"}, Case{"COM", "COM"},
        Case{"COM1x", "COM1x"}, Case{"/dev/ttyUSB0", "/dev/ttyUSB0"}, Case{"ttyACM0", "ttyACM0"}}) {
    EXPECT_EQ(platform::serial_device_path(c.name), c.path) << c.name;
  }
}

TEST(ProbeSerialPort, TellsWhetherThePortOpens) {
  test_support::PtyPair pty;
  test_support::TempDir dir;
  EXPECT_TRUE(device::probe_serial_port(pty.path()));
  EXPECT_FALSE(device::probe_serial_port((dir / "missing").string()));
  EXPECT_FALSE(device::probe_serial_port(dir.path().string()));
  EXPECT_FALSE(device::probe_serial_port("COM250"));
}

TEST(ProbeSerialPort, LeavesTheLineAlone) {
  test_support::PtyPair pty;
  ASSERT_TRUE(device::open_serial_port(pty.path(), {.baud = 1200}));
  ASSERT_TRUE(device::probe_serial_port(pty.path()));
  const termios held = pty.settings();
  EXPECT_EQ(cfgetospeed(&held), speed_t(B1200));
}

}  // namespace
