// Reading frames over real links: a pseudo-terminal for the serial link, a loopback TCP
// peer for the network link.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/link_opener.hpp"
#include "platform/serial.hpp"
#include "sim/tcp_printer.hpp"
#include "support/loopback_peer.hpp"
#include "support/pty_pair.hpp"

namespace {

using namespace std::chrono_literals;
using device::FrameKind;
using device::IoError;

// A test never waits this long unless the link fails to return.
constexpr auto kLong = 10s;
// Long enough for a loopback device's bytes to be read, short enough to keep tests quick.
constexpr auto kShort = 500ms;

std::string text(const device::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

device::Bytes bytes(std::string_view s) {
  return device::Bytes(s.begin(), s.end());
}

// The device at the far end of an open link.
class Device {
 public:
  virtual ~Device() = default;
  virtual void send(std::string_view data) = 0;
  virtual std::string receive(std::size_t n) = 0;
  device::DeviceLinkPtr link;
};

class PtyDevice : public Device {
 public:
  PtyDevice() {
    auto opened = fiscal::open_link(config::FiscalSerial{pty_.path(), 9600});
    if (!opened) throw std::runtime_error(opened.error().text());
    link = std::move(*opened);
  }
  void send(std::string_view data) override { pty_.send(data); }
  std::string receive(std::size_t n) override { return text(pty_.receive(n)); }

 private:
  test_support::PtyPair pty_;
};

class TcpDevice : public Device {
 public:
  TcpDevice() {
    auto opened = fiscal::open_link(config::Network{"127.0.0.1", peer_.port()});
    if (!opened) throw std::runtime_error(opened.error().text());
    link = std::move(*opened);
    connection_ = peer_.accept();
  }
  void send(std::string_view data) override { connection_.send(data); }
  std::string receive(std::size_t n) override { return text(connection_.receive(n)); }
  void close() { connection_.close(); }

 private:
  test_support::LoopbackPeer peer_;
  test_support::PeerConnection connection_{-1};
};

enum class Transport { Serial, Tcp };

std::string transport_name(Transport transport) {
  return transport == Transport::Serial ? "Serial" : "Tcp";
}

void PrintTo(Transport transport, std::ostream* os) {
  *os << transport_name(transport);
}

class ReadFrame : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    if (GetParam() == Transport::Serial) {
      device_ = std::make_unique<PtyDevice>();
    } else {
      device_ = std::make_unique<TcpDevice>();
    }
  }

  device::DeviceLink& link() { return *device_->link; }
  Device& device() { return *device_; }

  void expect_no_reply(const Result<device::Bytes, IoError>& r) {
    ASSERT_FALSE(r) << text(*r);
    EXPECT_EQ(r.error().kind(), IoError::Kind::TimedOut);
    EXPECT_EQ(r.error().text(), "no reply");
  }

 private:
  std::unique_ptr<Device> device_;
};

TEST_P(ReadFrame, DropsStrayBytesAndKeepsTheRestUntilTheNextWrite) {
  device().send(
      "xy\x02"
      "ab\x03zz");
  auto frame = link().read_stx_frame(kLong);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(text(*frame),
            "\x02"
            "ab\x03");

  auto kept = link().read_frame(0s, {FrameKind::UntilByte, 'z'});
  ASSERT_TRUE(kept);
  EXPECT_EQ(text(*kept), "z");

  ASSERT_TRUE(link().write(bytes("REQ")));
  EXPECT_EQ(device().receive(3), "REQ");
  expect_no_reply(link().read_frame(0s, {FrameKind::UntilByte, 'z'}));
}

TEST_P(ReadFrame, JoinsAFrameSplitAcrossReads) {
  device().send(
      "\x02"
      "ab");
  expect_no_reply(link().read_stx_frame(kShort));
  device().send("c\x03");
  auto frame = link().read_stx_frame(kLong);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(text(*frame),
            "\x02"
            "abc\x03");
}

TEST_P(ReadFrame, KeepsAPacketOpeningSplitBetweenReads) {
  device().send("noise<pac");
  expect_no_reply(link().read_frame(kShort, FrameKind::XmlPacket));
  device().send("ket crc=\"0\"><a/></packet>");
  auto frame = link().read_frame(kLong, FrameKind::XmlPacket);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(text(*frame), "<packet crc=\"0\"><a/></packet>");
}

TEST_P(ReadFrame, SkipsLineBreaksAroundATextLine) {
  device().send("\r\nST,GS,  1.250kg\r\n\r\nST,GS,  1.300kg\r\n");
  auto first = link().read_frame(kLong, FrameKind::TextLine);
  auto second = link().read_frame(kLong, FrameKind::TextLine);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(text(*first), "ST,GS,  1.250kg");
  EXPECT_EQ(text(*second), "ST,GS,  1.300kg");
}

TEST_P(ReadFrame, FixedLengthFrameWaitsForItsLastByte) {
  device().send(
      "\x02"
      "12345678901");
  expect_no_reply(link().read_frame(kShort, {FrameKind::FixedLength, 0x02, 13}));
  device().send("2XY");
  auto frame = link().read_frame(kLong, {FrameKind::FixedLength, 0x02, 13});
  ASSERT_TRUE(frame);
  EXPECT_EQ(text(*frame),
            "\x02"
            "123456789012");
  auto rest = link().read_frame(0s, {FrameKind::UntilByte, 'Y'});
  ASSERT_TRUE(rest);
  EXPECT_EQ(text(*rest), "XY");
}

TEST_P(ReadFrame, UntilByteKeepsEverythingBeforeIt) {
  device().send("abc\x06");
  auto frame = link().read_frame(kLong, {FrameKind::UntilByte, 0x06});
  ASSERT_TRUE(frame);
  EXPECT_EQ(text(*frame), "abc\x06");
}

struct CapCase {
  FrameKind kind;
  std::string start;
  std::string end;
};

TEST_P(ReadFrame, DropsAnIncompleteFrameThatOutgrowsItsCap) {
  for (const CapCase& c :
       {CapCase{FrameKind::StxEtx, "\x02", "\x03"}, CapCase{FrameKind::XmlPacket, "<packet", "</packet>"}}) {
    SCOPED_TRACE(c.start);
    const std::size_t cap = c.kind.buffer_cap();
    // At the cap the frame is still kept and completes.
    device().send(c.start + std::string(cap - c.start.size(), 'a'));
    expect_no_reply(link().read_frame(kShort, c.kind));
    device().send(c.end);
    auto frame = link().read_frame(kLong, c.kind);
    ASSERT_TRUE(frame) << frame.error().text();
    EXPECT_EQ(frame->size(), cap + c.end.size());

    // One byte more and it is dropped: its end alone is no frame.
    device().send(c.start + std::string(cap + 1 - c.start.size(), 'a'));
    expect_no_reply(link().read_frame(kShort, c.kind));
    device().send(c.end);
    expect_no_reply(link().read_frame(kShort, c.kind));
  }
}

TEST_P(ReadFrame, ZeroTimeoutReturnsABufferedFrameWithoutReading) {
  device().send(
      "\x02"
      "a\x03\x02"
      "b\x03");
  auto first = link().read_stx_frame(kLong);
  ASSERT_TRUE(first);
  auto second = link().read_stx_frame(0s);
  ASSERT_TRUE(second);
  EXPECT_EQ(text(*second),
            "\x02"
            "b\x03");

  device().send(
      "\x02"
      "c\x03");
  expect_no_reply(link().read_stx_frame(0s));
  auto third = link().read_stx_frame(kLong);
  ASSERT_TRUE(third);
  EXPECT_EQ(text(*third),
            "\x02"
            "c\x03");
}

TEST_P(ReadFrame, SilentDeviceGivesNoReplyAfterTheTimeout) {
  const auto started = std::chrono::steady_clock::now();
  expect_no_reply(link().read_stx_frame(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST_P(ReadFrame, WriteSendsEveryByte) {
  std::string request(3000, 'r');
  request.front() = '\x02';
  ASSERT_TRUE(link().write(bytes(request)));
  EXPECT_EQ(device().receive(request.size()), request);
}

INSTANTIATE_TEST_SUITE_P(Links, ReadFrame, testing::Values(Transport::Serial, Transport::Tcp),
                         [](const auto& info) { return transport_name(info.param); });

TEST(TcpLink, PeerClosingEndsTheReadAtOnce) {
  test_support::LoopbackPeer peer;
  auto link = device::connect_tcp("127.0.0.1", peer.port(), 5s);
  ASSERT_TRUE(link) << link.error().text();
  auto connection = peer.accept();
  connection.send(
      "\x02"
      "last\x03");
  connection.close();

  auto frame = link->read_stx_frame(kLong);
  ASSERT_TRUE(frame);
  EXPECT_EQ(text(*frame),
            "\x02"
            "last\x03");
  // A long timeout: only the closed connection can end this read early.
  auto closed = link->read_stx_frame(600s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), IoError::Kind::ConnectionAborted);
  EXPECT_EQ(closed.error().text(), "printer closed the connection");
}

TEST(TcpLink, RefusedConnectionIsTheSystemError) {
  const sim::TcpPrinter refusing({.listener = sim::TcpPrinter::Listener::Refusing});
  auto link = device::connect_tcp("127.0.0.1", refusing.port(), 5s);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), IoError::Kind::ConnectionRefused);
  EXPECT_EQ(link.error().text(), "Connection refused (os error 111)");
}

TEST(TcpLink, ConnectGivesUpAtItsTimeout) {
  // A listener whose queue is full drops further connection requests unanswered.
  test_support::LoopbackPeer full(0);
  std::vector<device::TcpLink> queued;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto link = device::connect_tcp("127.0.0.1", full.port(), 300ms);
    if (!link) {
      EXPECT_EQ(link.error().kind(), IoError::Kind::TimedOut);
      EXPECT_EQ(link.error().text(), "Connection timed out (os error 110)");
      return;
    }
    queued.push_back(std::move(*link));
  }
  ADD_FAILURE() << "every connection was queued";
}

TEST(SerialLink, HungUpDeviceGivesNoReplyAtTheDeadline) {
  test_support::PtyPair pty;
  auto link = device::open_serial_port(pty.path(), {.baud = 9600});
  ASSERT_TRUE(link) << link.error().text();
  pty.close_device();
  auto r = link->read_stx_frame(300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no reply");
}

TEST(SerialLink, WriteGivesUpWhenTheDeviceTakesNothing) {
  test_support::PtyPair pty;
  auto port = platform::open_serial(pty.path(), {});
  ASSERT_TRUE(port) << port.error().text();
  device::SerialLink link(std::move(*port), 200ms);
  // Far more than a pseudo-terminal holds while nobody reads the other side.
  auto r = link.write(device::Bytes(1 << 20, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoError::Kind::WriteZero);
}

TEST(LinkOpener, OpensAFreshLinkAtEachCall) {
  test_support::LoopbackPeer peer;
  const auto opener =
      fiscal::fiscal_link_opener({"posnet", "till", config::Network{"127.0.0.1", peer.port()}});
  for (const char* request : {"first", "second"}) {
    auto link = opener();
    ASSERT_TRUE(link) << link.error().text();
    auto connection = peer.accept();
    ASSERT_TRUE(connection.is_open());
    ASSERT_TRUE((*link)->write(bytes(request)));
    EXPECT_EQ(text(connection.receive(std::string_view(request).size())), request);
  }
}

TEST(LinkOpener, ReportsAPortThatCannotBeOpened) {
  const auto opener =
      fiscal::fiscal_link_opener({"elzab_stx", "till", config::FiscalSerial{"/nonexistent/tty", 9600}});
  auto link = opener();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), IoError::Kind::NotFound);
  EXPECT_EQ(link.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
