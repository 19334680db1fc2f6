// Peers that do not behave like a page: frame headers that announce more than a job can be,
// messages of more values than a job can hold, upgrade requests that never finish, and a crowd
// of them at once. The server must keep serving pages, within bounded memory and descriptors.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/message_limits.hpp"
#include "bridge/server/server.hpp"
#include "platform/descriptor_limit.hpp"
#include "support/bridge_server.hpp"
#include "support/child_process.hpp"
#include "support/loopback_peer.hpp"
#include "support/many_values.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using test_support::BridgeServer;
using test_support::PeerConnection;
using test_support::text_of;

constexpr std::string_view kToken = "ABCDJK23";
constexpr std::string_view kEmptyStatus = R"({"fiscal":null,"ok":true,"printers":[],"scale":null})";
// A close frame from the server with the code 1009, "message too big".
constexpr std::string_view kCloseTooBig = "\x88\x02\x03\xF1";
// A text frame of 16 MiB - 1 announced, with one byte of it: what a hostile page sent.
constexpr std::string_view kHeaderSeenInTheWild =
    "\x81\xFF\x00\x00\x00\x00\x00\xFF\xFF\xFF\x00\x00\x00\x00\x61"sv;
// Long enough for any machine, loaded or under the sanitizers; only a fault waits this long.
constexpr auto kGenerous = 60s;

config::BridgeConfig paired() {
  config::BridgeConfig config;
  config.token = std::string(kToken);
  return config;
}

std::string paired_target() {
  return "/?token=" + std::string(kToken);
}

// The test bridge of this build: the real server on its own runtime, as a program that prints
// "port N" once it listens.
std::string test_bridge_program() {
  const char* build = std::getenv("RIRIV_BUILD_DIR");
  if (build == nullptr) throw std::runtime_error("RIRIV_BUILD_DIR is not set");
  return std::string(build) + "/tests/test_bridge";
}

// The head of a client's frame (masked, with a zero key) whose first byte is `first` (the
// final flag and the opcode) and which announces `length` bytes.
std::string frame_header(char first, std::uint64_t length) {
  std::string head(1, first);
  if (length < 126) return head + static_cast<char>(0x80 | length) + std::string(4, '\0');
  const int bytes = length < 0x10000 ? 2 : 8;
  head += static_cast<char>(bytes == 2 ? 0xFE : 0xFF);
  for (int i = bytes - 1; i >= 0; --i) head += static_cast<char>((length >> (8 * i)) & 0xFF);
  return head + std::string(4, '\0');
}

constexpr char kFinalText = '\x81';
constexpr char kFirstText = '\x01';
constexpr char kContinuation = '\x00';
constexpr char kFinalContinuation = '\x80';

// Waits until `done` holds, up to the generous bound; whether it came to hold.
template <class Check>
bool eventually(Check done) {
  const auto end = std::chrono::steady_clock::now() + kGenerous;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A connection upgraded by hand, so that it can send what no WebSocket client would.
PeerConnection upgraded(std::uint16_t port) {
  PeerConnection connection = test_support::connect_loopback(port);
  EXPECT_TRUE(connection.is_open());
  connection.send(test_support::upgrade_request(port, paired_target()));
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const auto bytes = connection.receive(1, kGenerous);
    if (bytes.empty()) break;
    head += static_cast<char>(bytes[0]);
  }
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
  return connection;
}

// ---- The message limit ----------------------------------------------------------------------

struct HeaderCase {
  std::string name;
  std::uint64_t announced;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) {
  return out << c.name;
}

class FrameBeyondTheLimit : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameBeyondTheLimit, IsRefusedWith1009AtItsHeader) {
  BridgeServer server(paired());
  PeerConnection connection = upgraded(server.port());
  connection.send(frame_header(kFinalText, GetParam().announced) + "a");
  EXPECT_EQ(as_text(connection.receive(kCloseTooBig.size(), kGenerous)), kCloseTooBig);
  EXPECT_TRUE(connection.wait_closed(kGenerous));
}

INSTANTIATE_TEST_SUITE_P(Headers, FrameBeyondTheLimit,
                         ::testing::Values(HeaderCase{"OneByteOverTheLimit", limits::kMaxMessageBytes + 1},
                                           HeaderCase{"SixteenMebibytes",
                                                      0xFF'FFFF},  // the header seen from a hostile page
                                           HeaderCase{"FourGibibytes", 0xFFFF'FFFF}),
                         [](const auto& info) { return info.param.name; });

TEST(MessageLimit, AMessageOfExactlyTheLimitIsAnswered) {
  BridgeServer server(paired());
  auto client = server.connect_paired();
  const std::string job = R"({"type":"status"})";
  const std::string padded = job + std::string(limits::kMaxMessageBytes - job.size(), ' ');
  EXPECT_EQ(text_of(client->request(padded)), kEmptyStatus);
  EXPECT_EQ(text_of(client->request(R"({"type":"status"})")), kEmptyStatus);
}

TEST(MessageLimit, AMessageOverTheLimitInManyFramesIsRefusedWith1009) {
  BridgeServer server(paired());
  PeerConnection connection = upgraded(server.port());
  // Four frames of 1 MiB each fill the limit; one more byte passes it.
  const std::uint64_t piece = 1024 * 1024;
  connection.send(frame_header(kFirstText, piece) + std::string(piece, ' '));
  for (int i = 0; i < 3; ++i) connection.send(frame_header(kContinuation, piece) + std::string(piece, ' '));
  connection.send(frame_header(kFinalContinuation, 1) + " ");
  EXPECT_EQ(as_text(connection.receive(kCloseTooBig.size(), kGenerous)), kCloseTooBig);
}

// ---- The bound on values in a message ------------------------------------------------------

constexpr std::string_view kBadJob = R"({"error":"bad_job","ok":false})";

struct ValuesCase {
  std::string name;
  std::string message;
  std::string reply;
};

std::ostream& operator<<(std::ostream& out, const ValuesCase& c) {
  return out << c.name;
}

// "[{},{},...]" as long as a message may be.
std::string empty_objects_filling_a_message(std::size_t room) {
  return test_support::value_of(test_support::ValueShape::empty_objects, (room - 2 + 1) / 3 + 1);
}

// A close request for the terminal relay, padded to `values` values in all.
std::string terminal_close_with_values(std::size_t values) {
  // The message's object, its "type", the request's object and its action.
  return R"({"type":"terminal","terminal":{"action":"close"},"x":)" +
         test_support::value_of(test_support::ValueShape::numbers, values - 4) + "}";
}

std::vector<ValuesCase> values_cases() {
  using test_support::job_with_values;
  using test_support::ValueShape;
  constexpr std::size_t kBound = limits::kMaxJobValues;
  const std::string huge = empty_objects_filling_a_message(limits::kMaxMessageBytes - 100);
  return {
      {"ALimitOfEmptyObjects", empty_objects_filling_a_message(limits::kMaxMessageBytes),
       std::string(kBadJob)},
      {"TypeAfterAHugeArray", R"({"x":)" + huge + R"(,"type":"status"})", std::string(kBadJob)},
      {"TypeBeforeAHugeArray", R"({"type":"status","x":)" + huge + "}", std::string(kBadJob)},
      {"TerminalAfterAHugeArray", R"({"x":)" + huge + R"(,"type":"terminal","terminal":{"action":"close"}})",
       std::string(kBadJob)},
      {"TerminalBeforeAHugeArray", R"({"type":"terminal","terminal":{"action":"close"},"x":)" + huge + "}",
       std::string(kBadJob)},
      {"StatusAtTheBound", job_with_values("status", ValueShape::keyed, kBound), std::string(kEmptyStatus)},
      {"StatusOnePastTheBound", job_with_values("status", ValueShape::keyed, kBound + 1),
       std::string(kBadJob)},
      {"TerminalAtTheBound", terminal_close_with_values(kBound), R"({"ok":true})"},
      {"TerminalOnePastTheBound", terminal_close_with_values(kBound + 1), std::string(kBadJob)},
  };
}

class MessageOfManyValues : public ::testing::TestWithParam<ValuesCase> {};

TEST_P(MessageOfManyValues, IsAnsweredAndTheConnectionStaysUsable) {
  BridgeServer server(paired());
  auto client = server.connect_paired();
  EXPECT_EQ(text_of(client->request(GetParam().message)), GetParam().reply);
  EXPECT_EQ(text_of(client->request(R"({"type":"status"})")), kEmptyStatus);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageOfManyValues, ::testing::ValuesIn(values_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- The upgrade's deadline -----------------------------------------------------------------

struct StalledCase {
  std::string name;
  std::string sent;  // what the peer sends before it stops
};

std::ostream& operator<<(std::ostream& out, const StalledCase& c) {
  return out << c.name;
}

class StalledUpgrade : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledUpgrade, IsClosedAtTheDeadline) {
  BridgeServer server(paired(), {}, {.deadline = 100ms});
  PeerConnection connection = test_support::connect_loopback(server.port());
  ASSERT_TRUE(connection.is_open());
  if (!GetParam().sent.empty()) connection.send(GetParam().sent);
  EXPECT_TRUE(connection.wait_closed(kGenerous));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, StalledUpgrade,
    ::testing::Values(StalledCase{"Silent", ""}, StalledCase{"OneByte", "G"},
                      StalledCase{"RequestLineOnly", "GET /?token=ABCDJK23 HTTP/1.1\r\n"},
                      StalledCase{"HeadersWithoutTheirEnd",
                                  "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(UpgradeDeadline, DoesNotApplyOnceThePageIsConnected) {
  // The server's own deadline: a page upgrades well within it, however busy the machine.
  BridgeServer server(paired());
  auto page = server.connect_paired();
  // A peer that connected later and sent nothing is closed at its deadline; the page's,
  // which came first, has passed by then.
  PeerConnection silent = test_support::connect_loopback(server.port());
  ASSERT_TRUE(silent.wait_closed(kGenerous));
  EXPECT_EQ(text_of(page->request(R"({"type":"status"})")), kEmptyStatus);
}

// An upgrade request has no body; one that announces a large body is not waited for.
TEST(UpgradeDeadline, AnUpgradeRequestWithABodyIsNotWaitedFor) {
  BridgeServer server(paired(), {}, {.deadline = 1h});
  std::string request = test_support::upgrade_request(server.port(), paired_target());
  request.insert(request.size() - 2, "Content-Length: 1048576\r\n");
  PeerConnection connection = test_support::connect_loopback(server.port());
  connection.send(request + "x");
  EXPECT_TRUE(connection.wait_closed(kGenerous));
}

// ---- Connections still upgrading ------------------------------------------------------------

// Waits, up to the generous bound, until the server has closed at least `count` of the peers;
// how many it closed.
std::size_t closed_by_the_server(std::vector<PeerConnection>& peers, std::size_t count) {
  std::size_t closed = 0;
  eventually([&] {
    for (auto& peer : peers) {
      if (!peer.is_open() || !peer.wait_closed(1ms)) continue;
      peer.close();
      ++closed;
    }
    return closed >= count;
  });
  return closed;
}

TEST(PendingUpgrades, ThoseWaitingLongestMakeRoomForAPage) {
  // No deadline to speak of: only the bound can close the silent peers.
  BridgeServer server(paired(), {}, {.deadline = 1h, .max_pending = 4});
  std::vector<PeerConnection> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(test_support::connect_loopback(server.port()));
  auto page = test_support::WsClient::connect(server.port(), {paired_target()});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(text_of((*page)->request(R"({"type":"status"})")), kEmptyStatus);
  // Four places: of the ten, the page's arrival has pushed out at least seven.
  EXPECT_GE(closed_by_the_server(silent, 7), 7u);
}

// A burst of peers that each send part of a request head and stop. Each newer one pushes out
// the one that has waited longest, whichever step of reading its request that one is at; only
// the bound is left waiting for the deadline.
TEST(PendingUpgrades, TheBoundHoldsInABurstOfHalfSentRequests) {
  constexpr std::size_t kBurst = 1000;
  // This process holds both ends of every connection.
  ASSERT_GE(platform::raise_descriptor_limit(), 4 * kBurst);
  // No deadline to speak of: only the bound can close the peers.
  BridgeServer server(paired(), {}, {.deadline = 1h});
  std::vector<PeerConnection> peers;
  for (std::size_t i = 0; i < kBurst; ++i) {
    peers.push_back(test_support::connect_loopback(server.port()));
    ASSERT_TRUE(peers.back().is_open()) << "connection " << i;
    peers.back().try_send("GET /?token=ABCDJK23 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  const std::size_t pushed_out = kBurst - server::kMaxPendingUpgrades;
  EXPECT_GE(closed_by_the_server(peers, pushed_out), pushed_out);
}

// ---- All at once, against the program's own process -----------------------------------------

// Bytes that the server has not yet taken from its sockets, or connections it has not yet
// accepted, on `port` (IPv4 loopback, from /proc/net/tcp).
std::uint64_t unread_on_server_port(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  std::uint64_t unread = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
    unread += std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return unread;
}

// Sends one more byte of a request to each slow peer every 200 ms until stopped.
class Trickle {
 public:
  explicit Trickle(std::vector<PeerConnection>& peers)
      : thread_([this, &peers] {
          const std::string request = "GET /?token=WRONG HTTP/1.1\r\nHost: 127.0.0.1\r\n";
          for (std::size_t round = 1; round < request.size() && !stop_; ++round) {
            for (auto& peer : peers) peer.try_send(request.substr(round, 1));
            std::this_thread::sleep_for(200ms);
          }
        }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HostileLoad, APageIsServedWhileSlowPeersAndHugeFrameHeadersAreHeld) {
  constexpr std::size_t kSlow = 1000;
  constexpr std::size_t kHeaders = 50;  // of each kind
  // This process holds every attacking connection; the server has the common limit of 1024.
  ASSERT_GE(platform::raise_descriptor_limit(), 4096u);
  test_support::ChildOptions common_limit;
  common_limit.descriptor_limit = 1024;
  test_support::ChildProcess bridge({test_bridge_program(), "--token", std::string(kToken)}, common_limit);
  const std::uint16_t port = test_support::ports_in(bridge.first_line()).at(0);
  const std::uint64_t resident_at_start = bridge.resident_bytes();
  const std::size_t descriptors_at_start = bridge.open_descriptors();

  // Peers that started a request and go on a byte at a time, that never send a byte, and
  // that sent half a request and shut their side.
  std::vector<PeerConnection> slow, silent, half_closed;
  for (std::size_t i = 0; i < kSlow; ++i) {
    PeerConnection peer = test_support::connect_loopback(port);
    ASSERT_TRUE(peer.is_open()) << "connection " << i;
    switch (i % 4) {
      case 0:
        silent.push_back(std::move(peer));
        break;
      case 1:
        peer.try_send("GET /?token=ABCDJK23 HTTP/1.1\r\n");
        peer.shut_down_sending();
        half_closed.push_back(std::move(peer));
        break;
      default:
        peer.try_send("G");
        slow.push_back(std::move(peer));
    }
  }
  auto trickle = std::make_unique<Trickle>(slow);

  // Pages that announce a frame the limit refuses, and a frame the limit allows but whose
  // bytes never come.
  std::vector<PeerConnection> refused, announced;
  for (std::size_t i = 0; i < kHeaders; ++i) {
    refused.push_back(upgraded(port));
    refused.back().send(kHeaderSeenInTheWild);
    announced.push_back(upgraded(port));
    announced.back().send(frame_header(kFinalText, limits::kMaxMessageBytes) + "a");
  }
  for (auto& peer : refused) ASSERT_EQ(as_text(peer.receive(kCloseTooBig.size(), kGenerous)), kCloseTooBig);

  // A page connects and is answered while all of them are still there.
  auto page = test_support::WsClient::connect(port, {paired_target()});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(text_of((*page)->request(R"({"type":"status"})")), kEmptyStatus);
  trickle.reset();

  // Once the server has taken every byte sent to it, whatever those bytes made it hold is held.
  EXPECT_TRUE(eventually([&] { return unread_on_server_port(port) == 0; }));
  // Each announced frame would have taken 4 MiB at once; the bytes that came are a few KiB.
  const std::uint64_t grown = bridge.peak_resident_bytes() - resident_at_start;
  EXPECT_LT(grown, 100u * 1024 * 1024) << "peak resident memory grew by " << grown / 1024 << " KiB";
  // The server keeps the page, the allowed frames and a bounded number of peers still
  // upgrading; the rest it lets go.
  const std::size_t kept = descriptors_at_start + kHeaders + 1 + server::kMaxPendingUpgrades;
  EXPECT_TRUE(eventually([&] { return bridge.open_descriptors() <= kept; }))
      << bridge.open_descriptors() << " descriptors open, at most " << kept << " expected";
  EXPECT_EQ(text_of((*page)->request(R"({"type":"status"})")), kEmptyStatus);
}

}  // namespace
