#include "bridge/scale/scale.hpp"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/enum_texts.hpp"
#include "sim/scale_sim.hpp"
#include "sim/tcp_printer.hpp"
#include "support/eventually.hpp"
#include "support/run_task.hpp"

namespace sim {
void PrintTo(ScaleSim::Transport t, std::ostream* os) {
  *os << (t == ScaleSim::Transport::Tcp ? "tcp" : "pty");
}
}  // namespace sim

namespace config {
void PrintTo(ScaleProtocol protocol, std::ostream* os) {
  *os << enums::text_of(protocol);
}
}  // namespace config

namespace {

using namespace std::chrono_literals;
using config::ScaleProtocol;
using sim::ScaleDisplay;
using sim::ScaleSim;
using Transport = ScaleSim::Transport;

// Polls quickly; the deadlines themselves are the ones each test passes. Waits for an answer
// stay generous, since a loaded machine (or a sanitizer build) can be slow to reply.
scale::ScaleTimings fast() {
  scale::ScaleTimings t;
  t.poll_pause = 5ms;
  t.cas_ack = 1s;
  t.command = 500ms;
  t.read_once = 1500ms;
  return t;
}

config::ScaleConfig scale_config(ScaleProtocol protocol, config::ScaleLink link, std::string name = "scale") {
  config::ScaleConfig c;
  c.name = std::move(name);
  c.protocol = protocol;
  c.link = std::move(link);
  return c;
}

std::string run(const config::ScaleConfig& config, std::string_view action, std::chrono::nanoseconds timeout,
                const scale::ScaleTimings& timings = fast()) {
  return reply::write_reply(
      scale::run_action(config, enums::from_text<scale::ScaleAction>(action), timeout, timings));
}

// The action as a job or the window runs it: at the scale's gate, with its time counted from
// its turn.
std::string run_gated(const config::ScaleConfig& config, std::string_view action,
                      std::chrono::nanoseconds timeout) {
  return reply::write_reply(test_support::run_task(
      scale::scale_action(config, enums::from_text<scale::ScaleAction>(action), timeout, fast())));
}

std::string protocol_name(ScaleProtocol p) {
  switch (p) {
    case ScaleProtocol::Cas:
      return "Cas";
    case ScaleProtocol::Toledo:
      return "Toledo";
    case ScaleProtocol::Nci:
      return "Nci";
    case ScaleProtocol::Continuous:
      return "Text";
  }
  return "";
}

// ---- Every protocol on both transports.

using Scale = std::tuple<ScaleProtocol, Transport>;

// A text scale here answers one line per "P": lines a streaming scale sent into a
// pseudo-terminal before the link opened would be read first.
class EveryScale : public testing::TestWithParam<Scale> {
 protected:
  void SetUp() override {
    if (protocol() == ScaleProtocol::Continuous) config_.request = "P\r\n";
  }
  ScaleProtocol protocol() const { return std::get<0>(GetParam()); }
  ScaleSim sim_{std::get<0>(GetParam()), std::get<1>(GetParam()), {.text_request = 'P'}};
  config::ScaleConfig config_ = scale_config(protocol(), sim_.link());
};

TEST_P(EveryScale, StableWeightAtOnce) {
  sim_.change([](ScaleDisplay& d) { d.grams = 1234; });
  EXPECT_EQ(run(config_, "read", 3s), R"({"grams":1234,"net":false,"ok":true,"stable":true})");
}

TEST_P(EveryScale, ReadOnceTakesAMovingWeight) {
  sim_.change([](ScaleDisplay& d) {
    d.grams = 1234;
    d.moving = true;
  });
  // Toledo reports motion by status alone, without a weight.
  const std::string grams = protocol() == ScaleProtocol::Toledo ? "null" : "1234";
  EXPECT_EQ(run(config_, "read_once", 3s),
            R"({"grams":)" + grams + R"(,"net":false,"ok":true,"stable":false})");
}

TEST_P(EveryScale, SilentScaleIsOffline) {
  sim_.change([](ScaleDisplay& d) { d.silent = true; });
  EXPECT_EQ(run(config_, "read", 300ms), R"({"error":"scale_offline","ok":false})");
}

TEST_P(EveryScale, FramesThatNeverParseAreABadReading) {
  sim_.change([](ScaleDisplay& d) { d.garbage = true; });
  EXPECT_EQ(run(config_, "read", 2s), R"({"error":"scale_bad_reading","ok":false})");
}

TEST_P(EveryScale, OverloadAndUnder) {
  sim_.change([](ScaleDisplay& d) { d.overload = true; });
  EXPECT_EQ(run(config_, "read_once", 3s), R"({"error":"scale_overload","ok":false})");
  sim_.change([](ScaleDisplay& d) {
    d.overload = false;
    d.grams = -100;
  });
  EXPECT_EQ(run(config_, "read_once", 3s), R"({"error":"scale_under","ok":false})");
}

INSTANTIATE_TEST_SUITE_P(Scales, EveryScale,
                         testing::Combine(testing::Values(ScaleProtocol::Cas, ScaleProtocol::Toledo,
                                                          ScaleProtocol::Nci, ScaleProtocol::Continuous),
                                          testing::Values(Transport::Tcp, Transport::Pty)),
                         [](const auto& info) {
                           return protocol_name(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Transport::Tcp ? "Tcp" : "Pty");
                         });

// ---- The reading loop.

TEST(ScaleRead, OverloadHeldUntilTheDeadline) {
  ScaleSim sim(ScaleProtocol::Cas, Transport::Tcp);
  sim.change([](ScaleDisplay& d) { d.overload = true; });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Cas, sim.link()), "read", 2s),
            R"({"error":"scale_overload","ok":false})");
  EXPECT_GE(sim.commands().size(), 4u) << "the scale was asked again while it showed an overload";
}

TEST(ScaleRead, ToledoMovingUntilTheDeadline) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Pty);
  sim.change([](ScaleDisplay& d) { d.moving = true; });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Toledo, sim.link()), "read", 2s),
            R"({"grams":null,"net":false,"ok":true,"stable":false})");
  EXPECT_GE(sim.commands().size(), 2u);
}

TEST(ScaleRead, RefusalEndsTheReadAtOnce) {
  for (auto protocol : {ScaleProtocol::Toledo, ScaleProtocol::Nci}) {
    ScaleSim sim(protocol, Transport::Pty);
    sim.change([](ScaleDisplay& d) { d.refuse = true; });
    EXPECT_EQ(run(scale_config(protocol, sim.link()), "read", 3s), R"({"error":"scale_protocol","ok":false})")
        << protocol_name(protocol);
    EXPECT_EQ(sim.commands(), std::vector<std::string>{"W"});
  }
}

TEST(ScaleRead, TextLinesMarkedMovingGiveTheLastWeightUnstable) {
  ScaleSim sim(ScaleProtocol::Continuous, Transport::Tcp);
  sim.change([](ScaleDisplay& d) {
    d.moving = true;
    d.grams = 2500;
  });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Continuous, sim.link()), "read", 2s),
            R"({"grams":2500,"net":false,"ok":true,"stable":false})");
}

struct RepetitionCase {
  const char* name;
  std::uint8_t stable_count;
  std::vector<std::string> lines;
  std::int64_t grams;
  std::size_t lines_read;
};

void PrintTo(const RepetitionCase& c, std::ostream* os) {
  *os << c.name;
}

class ScaleRepetition : public testing::TestWithParam<std::tuple<RepetitionCase, Transport>> {};

// A text scale asked for each line with "P": the number of requests shows where "read" stopped.
TEST_P(ScaleRepetition, StableAfterEnoughEqualWeights) {
  const auto& [c, transport] = GetParam();
  ScaleSim sim(ScaleProtocol::Continuous, transport, {.text_request = 'P'});
  sim.change([](ScaleDisplay& d) {
    d.text_markers = false;
    d.grams = 9999;
  });
  sim.queue_lines(c.lines);
  auto config = scale_config(ScaleProtocol::Continuous, sim.link());
  config.request = "P\r\n";
  config.stable_count = c.stable_count;
  EXPECT_EQ(run(config, "read", 3s),
            R"({"grams":)" + std::to_string(c.grams) + R"(,"net":false,"ok":true,"stable":true})");
  EXPECT_EQ(sim.commands().size(), c.lines_read);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScaleRepetition,
    testing::Combine(
        testing::Values(RepetitionCase{"count_3", 3, {"1.000", "1.000", "1.002", "1.002", "1.002"}, 1002, 5},
                        RepetitionCase{"count_0", 0, {"1.000", "1.002", "1.002"}, 1002, 3},
                        RepetitionCase{"count_1", 1, {"2.000", "2.000"}, 2000, 2},
                        RepetitionCase{"count_9", 9, {"5", "5", "5", "5", "5", "5"}, 5, 5},
                        // A line without a weight does not break a run; another weight does.
                        RepetitionCase{"line_without_a_weight", 2, {"1.000 kg", "junk", "1.000 kg"}, 1000, 3},
                        RepetitionCase{
                            "other_weight_between", 2, {"1.000", "2.000", "1.000", "1.000"}, 1000, 4}),
        testing::Values(Transport::Tcp, Transport::Pty)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Transport::Tcp ? "_tcp" : "_pty");
    });

TEST(ScaleRead, StreamingTextScaleJudgedByRepetition) {
  ScaleSim sim(ScaleProtocol::Continuous, Transport::Tcp);
  sim.change([](ScaleDisplay& d) {
    d.text_markers = false;
    d.grams = 1002;
  });
  sim.queue_lines({"1.000", "1.000", "1.002", "1.002", "1.002"});
  auto config = scale_config(ScaleProtocol::Continuous, sim.link());
  config.stable_count = 3;
  EXPECT_EQ(run(config, "read", 3s), R"({"grams":1002,"net":false,"ok":true,"stable":true})");
}

TEST(ScaleRead, ReadOnceOnUnmarkedLinesEndsUnstableAtItsCap) {
  ScaleSim sim(ScaleProtocol::Continuous, Transport::Tcp);
  sim.change([](ScaleDisplay& d) { d.text_markers = false; });
  // Never the same weight twice in a row.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) lines.push_back(std::to_string(i % 2) + ".500");
  sim.queue_lines(lines);
  auto timings = fast();
  timings.read_once = 300ms;
  const std::string reply =
      run(scale_config(ScaleProtocol::Continuous, sim.link()), "read_once", 3s, timings);
  EXPECT_TRUE(reply == R"({"grams":500,"net":false,"ok":true,"stable":false})" ||
              reply == R"({"grams":1500,"net":false,"ok":true,"stable":false})")
      << reply;
}

TEST(ScaleRead, CasWithoutAckAtFirstIsOffline) {
  ScaleSim sim(ScaleProtocol::Cas, Transport::Pty);
  sim.change([](ScaleDisplay& d) { d.cas_acks_left = 0; });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Cas, sim.link()), "read", 1s),
            R"({"error":"scale_offline","ok":false})");
  EXPECT_EQ(sim.commands(), std::vector<std::string>{"ENQ"}) << "gave up after the first ACK wait";
}

TEST(ScaleRead, CasMissingAckAfterAFrameOnlyCostsTheCycle) {
  ScaleSim sim(ScaleProtocol::Cas, Transport::Tcp);
  sim.change([](ScaleDisplay& d) {
    d.grams = 700;
    d.moving = true;
    d.cas_acks_left = 1;
  });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Cas, sim.link()), "read", 3s),
            R"({"grams":700,"net":false,"ok":true,"stable":false})");
  const auto commands = sim.commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0], "ENQ");
  EXPECT_EQ(commands[1], "DC1");
  EXPECT_EQ(commands[2], "ENQ") << "asked again after the missing ACK";
}

TEST(ScaleRead, NetWeights) {
  for (auto protocol : {ScaleProtocol::Toledo, ScaleProtocol::Nci, ScaleProtocol::Continuous}) {
    ScaleSim sim(protocol, Transport::Tcp);
    sim.change([](ScaleDisplay& d) {
      d.grams = 480;
      d.net = true;
    });
    EXPECT_EQ(run(scale_config(protocol, sim.link()), "read", 3s),
              R"({"grams":480,"net":true,"ok":true,"stable":true})")
        << protocol_name(protocol);
  }
}

TEST(ScaleRead, UnreachableLinksAreOffline) {
  EXPECT_EQ(
      run(scale_config(ScaleProtocol::Toledo, config::ScaleSerial{"/nonexistent/ttyX", 9600}), "read", 1s),
      R"({"error":"scale_offline","ok":false})");
  // A bound port that nobody listens on refuses the connection.
  const sim::TcpPrinter refusing({.listener = sim::TcpPrinter::Listener::Refusing});
  EXPECT_EQ(
      run(scale_config(ScaleProtocol::Toledo, config::Network{"127.0.0.1", refusing.port()}), "read", 1s),
      R"({"error":"scale_offline","ok":false})");
}

// ---- Commands.

struct CommandCase {
  const char* name;
  std::string action;
  std::optional<std::uint8_t> status;  // Toledo's answer; none: bit 6 alone
  std::string command;                 // what the scale received
  std::string reply;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.action << " answered " << (c.status ? int(*c.status) : -1);
}

class ToledoCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(ToledoCommands, Reply) {
  const auto& c = GetParam();
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Pty);
  sim.change([&](ScaleDisplay& d) { d.command_status = c.status; });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Toledo, sim.link()), c.action, 3s), c.reply);
  EXPECT_EQ(sim.commands(), std::vector<std::string>{c.command});
}

INSTANTIATE_TEST_SUITE_P(Table, ToledoCommands,
                         testing::Values(CommandCase{"zero", "zero", std::nullopt, "Z", R"({"ok":true})"},
                                         CommandCase{"tare", "tare", std::nullopt, "T", R"({"ok":true})"},
                                         CommandCase{"clear_tare", "clear_tare", std::nullopt, "C",
                                                     R"({"ok":true})"},
                                         CommandCase{"zero_answered_42", "zero", 0x42, "Z", R"({"ok":true})"},
                                         CommandCase{"zero_answered_48", "zero", 0x48, "Z", R"({"ok":true})"},
                                         CommandCase{"tare_while_moving", "tare", 0x41, "T",
                                                     R"({"error":"scale_unstable","ok":false})"},
                                         CommandCase{"zero_answered_without_bit_6", "zero", 0x20, "Z",
                                                     R"({"error":"scale_protocol","ok":false})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScaleCommand, NciZero) {
  ScaleSim sim(ScaleProtocol::Nci, Transport::Tcp);
  const auto config = scale_config(ScaleProtocol::Nci, sim.link());
  EXPECT_EQ(run(config, "zero", 3s), R"({"ok":true})");
  sim.change([](ScaleDisplay& d) { d.moving = true; });
  EXPECT_EQ(run(config, "zero", 3s), R"({"error":"scale_unstable","ok":false})");
  EXPECT_EQ(sim.commands(), (std::vector<std::string>{"Z", "Z"}));
}

TEST(ScaleCommand, SilentScaleIsOffline) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Tcp);
  sim.change([](ScaleDisplay& d) { d.silent = true; });
  EXPECT_EQ(run(scale_config(ScaleProtocol::Toledo, sim.link()), "tare", 3s),
            R"({"error":"scale_offline","ok":false})");
}

TEST(ScaleCommand, MissingCapabilityIsRefusedWithoutTouchingTheScale) {
  const std::pair<ScaleProtocol, std::string_view> cases[] = {
      {ScaleProtocol::Cas, "tare"},       {ScaleProtocol::Cas, "zero"},        {ScaleProtocol::Nci, "tare"},
      {ScaleProtocol::Nci, "clear_tare"}, {ScaleProtocol::Continuous, "zero"},
  };
  for (const auto& [protocol, action] : cases) {
    ScaleSim sim(protocol, Transport::Tcp);
    EXPECT_EQ(run(scale_config(protocol, sim.link()), action, 3s),
              R"({"error":"scale_unsupported","ok":false})")
        << action;
    EXPECT_EQ(sim.connections(), 0);
  }
}

TEST(ScaleCommand, SendCommandOnAProtocolWithoutIt) {
  ScaleSim sim(ScaleProtocol::Nci, Transport::Tcp);
  const auto network = std::get<config::Network>(sim.link());
  auto link = device::connect_tcp(network.host, network.port, 3s);
  ASSERT_TRUE(link);
  const auto result =
      scale::send_command(*link, scale_config(ScaleProtocol::Nci, sim.link()), scale::ScaleCommand::Tare, 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), scale::IoError::Kind::Unsupported);
  EXPECT_EQ(result.error().text(), "not supported by this protocol");
  EXPECT_EQ(reply::write_reply(scale::io_error_reply(result.error())),
            R"({"error":"scale_unsupported","ok":false})");
}

// ---- Actions, info and replies.

TEST(ScaleAction, InfoNeedsNoDevice) {
  auto cas = scale_config(ScaleProtocol::Cas, config::ScaleSerial{"/nonexistent/ttyX", 9600}, "Front");
  EXPECT_EQ(run(cas, "info", 1s),
            R"({"capabilities":{"clear_tare":false,"stable_flag":true,"tare":false,"zero":false},)"
            R"("name":"Front","ok":true,"protocol":"cas"})");
  auto sim = scale_config(ScaleProtocol::Toledo, config::Simulator{100}, "Back");
  EXPECT_EQ(run(sim, "info", 1s),
            R"({"capabilities":{"clear_tare":true,"stable_flag":true,"tare":true,"zero":true},)"
            R"("name":"Back","ok":true,"protocol":"simulator"})");
}

TEST(ScaleAction, Capabilities) {
  const config::ScaleLink port = config::Network{"127.0.0.1", 1};
  using C = scale::ScaleCapabilities;
  EXPECT_EQ(scale::capabilities(scale_config(ScaleProtocol::Cas, port)), (C{true, false, false, false}));
  EXPECT_EQ(scale::capabilities(scale_config(ScaleProtocol::Toledo, port)), (C{true, true, true, true}));
  EXPECT_EQ(scale::capabilities(scale_config(ScaleProtocol::Nci, port)), (C{true, true, false, false}));
  EXPECT_EQ(scale::capabilities(scale_config(ScaleProtocol::Continuous, port)),
            (C{false, false, false, false}));
  EXPECT_EQ(scale::capabilities(scale_config(ScaleProtocol::Continuous, config::Simulator{})),
            (C{true, true, true, true}));
}

TEST(ScaleAction, UnknownActionsAreBadJobs) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Tcp);
  for (std::string_view action : {"", "Read", "weigh", "info ", "READ_ONCE"})
    EXPECT_EQ(run(scale_config(ScaleProtocol::Toledo, sim.link()), action, 1s),
              R"({"error":"bad_job","ok":false})")
        << action;
  EXPECT_EQ(sim.connections(), 0);
}

TEST(ScaleAction, ReadingReplies) {
  using scale::ScaleStatus;
  const std::pair<scale::ScaleReading, std::string> cases[] = {
      {{12, false, ScaleStatus::Stable}, R"({"grams":12,"net":false,"ok":true,"stable":true})"},
      {{12, true, ScaleStatus::Unstable}, R"({"grams":12,"net":true,"ok":true,"stable":false})"},
      {{std::nullopt, true, ScaleStatus::Stable}, R"({"grams":null,"net":true,"ok":true,"stable":false})"},
      {{std::nullopt, false, ScaleStatus::Overload}, R"({"error":"scale_overload","ok":false})"},
      {{-5, false, ScaleStatus::Under}, R"({"error":"scale_under","ok":false})"},
      {{std::nullopt, false, ScaleStatus::Fault}, R"({"error":"scale_fault","ok":false})"},
      {{std::nullopt, false, ScaleStatus::Protocol}, R"({"error":"scale_protocol","ok":false})"},
  };
  for (const auto& [reading, reply] : cases)
    EXPECT_EQ(reply::write_reply(scale::reading_reply(reading)), reply);
}

TEST(ScaleAction, IoErrorReplies) {
  using K = scale::IoError::Kind;
  EXPECT_EQ(reply::write_reply(scale::io_error_reply({K::Unsupported, "x"})),
            R"({"error":"scale_unsupported","ok":false})");
  EXPECT_EQ(reply::write_reply(scale::io_error_reply(scale::IoError::from_os(EOPNOTSUPP))),
            R"({"error":"scale_unsupported","ok":false})");
  for (K kind : {K::TimedOut, K::NotFound, K::ConnectionAborted, K::WriteZero, K::Other})
    EXPECT_EQ(reply::write_reply(scale::io_error_reply({kind, "x"})),
              R"({"error":"scale_offline","ok":false})");
}

// ---- The simulated scale.

// Each test uses its own name: simulator entries live as long as the process.
config::ScaleConfig simulated(std::string name, std::uint32_t grams) {
  return scale_config(ScaleProtocol::Cas, config::Simulator{grams}, std::move(name));
}

scale::ScaleTimings settle(std::chrono::nanoseconds motion) {
  scale::ScaleTimings t;
  t.simulator_settle = motion;
  return t;
}

TEST(ScaleSimulator, TareMotionNetAndBack) {
  const auto scale = simulated("sim-sequence", 1200);
  const auto moving = settle(1h);
  const auto settled = settle(0s);
  EXPECT_EQ(run(scale, "read", 4s, moving), R"({"grams":1200,"net":false,"ok":true,"stable":true})");
  EXPECT_EQ(run(scale, "tare", 4s), R"({"ok":true})");
  EXPECT_EQ(scale::simulator_lookup("sim-sequence")->tare_offset, 25);
  EXPECT_EQ(run(scale, "read", 4s, moving), R"({"grams":1175,"net":true,"ok":true,"stable":false})");
  EXPECT_EQ(run(scale, "read_once", 4s, settled), R"({"grams":1175,"net":true,"ok":true,"stable":true})");
  EXPECT_EQ(run(scale, "tare", 4s), R"({"ok":true})");
  EXPECT_EQ(run(scale, "read", 4s, settled), R"({"grams":1200,"net":false,"ok":true,"stable":true})");
  EXPECT_EQ(run(scale, "tare", 4s), R"({"ok":true})");
  EXPECT_EQ(run(scale, "clear_tare", 4s), R"({"ok":true})");
  EXPECT_EQ(scale::simulator_lookup("sim-sequence")->tare_offset, 0);
  EXPECT_EQ(run(scale, "tare", 4s), R"({"ok":true})");
  EXPECT_EQ(run(scale, "zero", 4s), R"({"ok":true})");
  EXPECT_EQ(run(scale, "read", 4s, settled), R"({"grams":1200,"net":false,"ok":true,"stable":true})");
}

// The settle times are chosen against the time that has passed since the change, so that
// neither check depends on how fast the machine reads: an hour has surely not passed yet, and
// the time measured before a read has surely passed when the read looks at the clock.
TEST(ScaleSimulator, MotionLastsTheSettleTimeAfterAChange) {
  const auto scale = simulated("sim-settle", 500);
  EXPECT_EQ(run(scale, "zero", 4s), R"({"ok":true})");
  const auto changed = scale::simulator_lookup("sim-settle")->changed_at;
  EXPECT_EQ(run(scale, "read", 4s, settle(1h)), R"({"grams":500,"net":false,"ok":true,"stable":false})");
  const auto passed = std::chrono::steady_clock::now() - changed;
  EXPECT_EQ(run(scale, "read", 4s, settle(passed)), R"({"grams":500,"net":false,"ok":true,"stable":true})");
  std::this_thread::sleep_until(changed + 650ms);
  EXPECT_EQ(run(scale, "read", 4s, settle(600ms)), R"({"grams":500,"net":false,"ok":true,"stable":true})");
}

TEST(ScaleSimulator, OverloadAboveFifteenKilograms) {
  EXPECT_EQ(run(simulated("sim-heavy", 15001), "read", 4s), R"({"error":"scale_overload","ok":false})");
  EXPECT_EQ(run(simulated("sim-full", 15000), "read", 4s),
            R"({"grams":15000,"net":false,"ok":true,"stable":true})");
}

TEST(ScaleSimulator, UnderZeroAfterTare) {
  const auto scale = simulated("sim-light", 10);
  EXPECT_EQ(run(scale, "tare", 4s), R"({"ok":true})");
  EXPECT_EQ(run(scale, "read", 4s), R"({"error":"scale_under","ok":false})");
  scale::remove_simulator_entry("sim-light");
  EXPECT_FALSE(scale::simulator_lookup("sim-light"));
  EXPECT_EQ(run(scale, "read", 4s), R"({"grams":10,"net":false,"ok":true,"stable":true})");
}

TEST(ScaleSimulator, GatedActionUsesTheSimulator) {
  EXPECT_EQ(run_gated(simulated("sim-gated", 300), "read_once", 4s),
            R"({"grams":300,"net":false,"ok":true,"stable":true})");
}

// ---- One action at a time, at the scale's gate.

TEST(ScaleGate, OverlapDetectorSeesTwoOpenLinks) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Tcp);
  const auto network = std::get<config::Network>(sim.link());
  auto first = device::connect_tcp(network.host, network.port, 3s);
  auto second = device::connect_tcp(network.host, network.port, 3s);
  ASSERT_TRUE(first && second);
  // The simulator counts a connection once it has accepted it; a request on each makes sure.
  const config::ScaleConfig config = scale_config(ScaleProtocol::Toledo, sim.link());
  EXPECT_TRUE(scale::read_weight(*first, config, false, 3s));
  EXPECT_TRUE(scale::read_weight(*second, config, false, 3s));
  EXPECT_TRUE(sim.links_overlapped());
}

TEST(ScaleGate, ConcurrentActionsTakeTurns) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Tcp);
  sim.change([](ScaleDisplay& d) { d.moving = true; });
  const auto config = scale_config(ScaleProtocol::Toledo, sim.link());
  std::string replies[3];
  std::thread threads[3];
  for (int i = 0; i < 3; ++i)
    threads[i] = std::thread([&, i] { replies[i] = run_gated(config, "read_once", 30s); });
  for (auto& t : threads) t.join();
  for (const auto& reply : replies)
    EXPECT_EQ(reply, R"({"grams":null,"net":false,"ok":true,"stable":false})");
  EXPECT_EQ(sim.connections(), 3);
  EXPECT_FALSE(sim.links_overlapped());
}

// Waits (generously) until `done` holds for the simulated scale; fails if it never does.
template <class Check>
void await_scale(const ScaleSim& sim, const Check& done, const char* what) {
  if (!test_support::eventually([&] { return done(sim); }, 60s)) FAIL() << "the scale never " << what;
}

void await_connections(const ScaleSim& sim, int count) {
  await_scale(
      sim, [count](const ScaleSim& s) { return s.connections() >= count; }, "took the connections");
}

void await_commands(const ScaleSim& sim, std::size_t count) {
  await_scale(
      sim, [count](const ScaleSim& s) { return s.commands().size() >= count; }, "was asked");
}

TEST(ScaleGate, InfoAndRefusalsDoNotWaitForTheScale) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Tcp);
  sim.change([](ScaleDisplay& d) { d.moving = true; });
  const auto toledo = scale_config(ScaleProtocol::Toledo, sim.link());
  // The reader holds the scale until the weight settles, which the test lets it do at the end;
  // its time, well under the test's own, bounds how long an answer that waits for it can take.
  std::atomic<bool> reading_done = false;
  std::string reading;
  std::thread reader([&] {
    reading = run_gated(toledo, "read", 60s);
    reading_done = true;
  });
  await_commands(sim, 1);
  const auto cas = scale_config(ScaleProtocol::Cas, sim.link());
  EXPECT_EQ(run_gated(toledo, "info", 1s).substr(0, 15), R"({"capabilities")");
  EXPECT_EQ(run_gated(toledo, "weigh", 1s), R"({"error":"bad_job","ok":false})");
  EXPECT_EQ(run_gated(cas, "tare", 1s), R"({"error":"scale_unsupported","ok":false})");
  EXPECT_FALSE(reading_done) << "an answer waited for the reading to end";
  sim.change([](ScaleDisplay& d) { d.moving = false; });
  reader.join();
  EXPECT_EQ(reading, R"({"grams":0,"net":false,"ok":true,"stable":true})");
}

// An action waits for its turn however long the one before it holds the scale, and then has
// its own time: the one queued here behind a silent scale reaches the scale too, and waits
// for its answer all its time after the first one's.
TEST(ScaleGate, AQueuedActionHasItsOwnTimeOnceItsTurnComes) {
  ScaleSim sim(ScaleProtocol::Toledo, Transport::Tcp);
  sim.change([](ScaleDisplay& d) { d.silent = true; });
  const auto silent = scale_config(ScaleProtocol::Toledo, sim.link());
  constexpr auto kFirst = 2s;
  constexpr auto kQueued = 500ms;
  const auto start = std::chrono::steady_clock::now();
  std::string first;
  std::thread holder([&] { first = run_gated(silent, "read", kFirst); });
  await_connections(sim, 1);
  EXPECT_EQ(run_gated(silent, "read", kQueued), R"({"error":"scale_offline","ok":false})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kFirst + kQueued)
      << "the queued action's time ran while it waited for its turn";
  EXPECT_EQ(sim.connections(), 2) << "the queued action did not reach the scale";
  EXPECT_FALSE(sim.links_overlapped());
  holder.join();
  EXPECT_EQ(first, R"({"error":"scale_offline","ok":false})");
}

}  // namespace
