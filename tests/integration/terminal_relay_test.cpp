// The payment-terminal relay as a page uses it: "terminal" messages over a real WebSocket to
// the bridge, which talks to the simulated terminal on loopback.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/base64.hpp"
#include "sim/payment_terminal.hpp"
#include "support/bridge_server.hpp"
#include "support/ws_client.hpp"

namespace {

using nlohmann::json;
using sim::PaymentTerminal;
using test_support::BridgeServer;
using test_support::text_of;
using test_support::WsClient;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto generous = 10s;
constexpr std::string_view ok = R"({"ok":true})";

config::BridgeConfig paired() {
  config::BridgeConfig config;
  config.token = "TERM2345";
  return config;
}

std::string terminal_message(const json& request) {
  return json{{"type", "terminal"}, {"terminal", request}}.dump();
}

std::string open_message(std::uint16_t port, const char* framing, const char* host = "127.0.0.1") {
  return terminal_message({{"action", "open"}, {"framing", framing}, {"host", host}, {"port", port}});
}

std::string frame_reply(const Bytes& bytes) {
  return R"({"data":")" + base64::encode(bytes) + R"(","ok":true})";
}

class TerminalRelay : public testing::Test {
 protected:
  std::string ask(const json& request) { return text_of(client_->request(terminal_message(request))); }
  std::string open(const PaymentTerminal& terminal, const char* framing = "raw") {
    return text_of(client_->request(open_message(terminal.port(), framing)));
  }
  std::string recv() { return ask({{"action", "recv"}}); }
  std::string recv(int timeout_ms) { return ask({{"action", "recv"}, {"timeout_ms", timeout_ms}}); }
  std::string send(const Bytes& bytes) { return ask({{"action", "send"}, {"data", base64::encode(bytes)}}); }

  BridgeServer server_{paired()};
  std::unique_ptr<WsClient> client_ = server_.connect_paired();
};

TEST_F(TerminalRelay, FramesComeOnePerRecv) {
  // ACK, then a data frame cut inside, then two frames in one piece.
  PaymentTerminal terminal(PaymentTerminal::pieces({0x06, 0x02, 0x41, 0x03, 0x7F, 0x15, 0x06}, {3}, 30ms));
  ASSERT_EQ(open(terminal, "ecreft"), ok);
  EXPECT_EQ(recv(), frame_reply({0x06}));
  EXPECT_EQ(recv(), frame_reply({0x02, 0x41, 0x03, 0x7F}));
  EXPECT_EQ(recv(), frame_reply({0x15}));
  EXPECT_EQ(recv(0), frame_reply({0x06}));
  EXPECT_EQ(recv(0), R"({"detail":"timeout","error":"timeout","ok":false})");
}

TEST_F(TerminalRelay, SendReachesTheTerminalAndItsAnswerComesBack) {
  const Bytes request = {0x06, 0x00, 0x00};
  PaymentTerminal terminal(
      {PaymentTerminal::AwaitBytes{request.size()}, PaymentTerminal::Send{{0x80, 0x00, 0x00}}});
  ASSERT_EQ(open(terminal, "zvt"), ok);
  EXPECT_EQ(recv(20), R"({"detail":"timeout","error":"timeout","ok":false})");
  ASSERT_EQ(send(request), ok);
  EXPECT_EQ(recv(), frame_reply({0x80, 0x00, 0x00}));
  EXPECT_EQ(terminal.received(), request);
}

TEST_F(TerminalRelay, ClosedDetails) {
  PaymentTerminal terminal({PaymentTerminal::Send{{0x02, 0x41, 0x03}}, PaymentTerminal::Close{}});
  EXPECT_EQ(recv(), R"({"detail":"local","error":"closed","ok":false})");
  ASSERT_EQ(open(terminal, "stx"), ok);
  EXPECT_EQ(recv(), frame_reply({0x02, 0x41, 0x03}));
  EXPECT_EQ(recv(), R"({"detail":"eof","error":"closed","ok":false})");
  EXPECT_EQ(recv(), R"({"detail":"eof","error":"closed","ok":false})");
  EXPECT_EQ(ask({{"action", "close"}}), ok);
  EXPECT_EQ(send({0x01}), R"({"detail":"local","error":"closed","ok":false})");
}

TEST_F(TerminalRelay, BadJobsKeepTheSessionOpen) {
  PaymentTerminal terminal;
  ASSERT_EQ(open(terminal), ok);
  const std::string bad_job = R"({"error":"bad_job","ok":false})";
  EXPECT_EQ(text_of(client_->request(R"({"type":"terminal"})")), bad_job);
  EXPECT_EQ(ask({{"action", "reopen"}}), bad_job);
  EXPECT_EQ(ask({{"action", "send"}, {"data", ""}}), bad_job);
  EXPECT_EQ(ask({{"action", "open"}, {"framing", "raw"}, {"host", "127.0.0.1"}, {"port", 70000}}), bad_job);
  EXPECT_EQ(ask({{"action", "open"}, {"framing", "RAW"}, {"host", "127.0.0.1"}, {"port", terminal.port()}}),
            bad_job);
  ASSERT_EQ(send({0x07}), ok);
  ASSERT_TRUE(terminal.wait_for_received(1, generous));
  EXPECT_EQ(terminal.connections(), 1u);
  EXPECT_EQ(terminal.hangups(), 0u);
}

TEST_F(TerminalRelay, HostsThatAreNotAllowed) {
  PaymentTerminal terminal;
  ASSERT_EQ(open(terminal), ok);
  const std::string not_allowed = R"({"error":"terminal_host_not_allowed","ok":false})";
  // Port 0 ends the open session before it is refused.
  EXPECT_EQ(text_of(client_->request(open_message(0, "raw"))), not_allowed);
  EXPECT_TRUE(terminal.wait_for_hangups(1, generous));
  for (const char* host : {"8.8.8.8", "100.64.0.1", "172.32.0.1", "::ffff:10.0.0.1"}) {
    EXPECT_EQ(text_of(client_->request(open_message(9100, "raw", host))), not_allowed) << host;
  }
  EXPECT_EQ(recv(), R"({"detail":"local","error":"closed","ok":false})");
}

TEST_F(TerminalRelay, LocalhostIsAllowed) {
  PaymentTerminal terminal({PaymentTerminal::Send{{0, 0, 0, 1, 0x2A}}});
  ASSERT_EQ(text_of(client_->request(open_message(terminal.port(), "len4", "localhost"))), ok);
  EXPECT_EQ(recv(), frame_reply({0, 0, 0, 1, 0x2A}));
}

TEST_F(TerminalRelay, ClosingTheWebSocketClosesTheTerminalConnection) {
  PaymentTerminal terminal;
  ASSERT_EQ(open(terminal), ok);
  ASSERT_TRUE(client_->close());
  EXPECT_TRUE(terminal.wait_for_hangups(1, generous));
}

// A page that leaves while its receive waits, with a closing handshake or without: the
// terminal's connection ends at once, not when the receive's time (here 300 s) is up, so a
// terminal that takes one connection at a time is free for the page when it comes back.
TEST_F(TerminalRelay, APageThatLeavesDuringAReceiveFreesTheTerminalAtOnce) {
  for (const bool handshake : {true, false}) {
    PaymentTerminal terminal;
    auto page = server_.connect_paired();
    ASSERT_EQ(text_of(page->request(open_message(terminal.port(), "raw"))), ok);
    ASSERT_TRUE(page->send_text(terminal_message({{"action", "recv"}, {"timeout_ms", 300000}})));
    if (handshake) {
      EXPECT_TRUE(page->close());
    } else {
      page.reset();
    }
    EXPECT_TRUE(terminal.wait_for_hangups(1, generous)) << (handshake ? "closed" : "dropped");
  }
}

TEST_F(TerminalRelay, ConnectionsHaveSessionsOfTheirOwn) {
  PaymentTerminal first({PaymentTerminal::Send{{0x02, 0x31, 0x03}}});
  PaymentTerminal second({PaymentTerminal::Send{{0x02, 0x32, 0x03}}});
  auto other = server_.connect_paired();
  ASSERT_EQ(open(first, "stx"), ok);
  ASSERT_EQ(text_of(other->request(open_message(second.port(), "stx"))), ok);
  EXPECT_EQ(text_of(other->request(terminal_message({{"action", "recv"}}))), frame_reply({0x02, 0x32, 0x03}));
  EXPECT_EQ(recv(), frame_reply({0x02, 0x31, 0x03}));
  EXPECT_EQ(first.hangups() + second.hangups(), 0u);
}

}  // namespace
