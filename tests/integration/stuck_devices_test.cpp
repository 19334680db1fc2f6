// A device that hangs holds only itself. With a spooler that never answers, a path that never
// takes its bytes, a silent scale with reads queued for it, or scale requests whose pages have
// left, every other device still answers a page at once, and a caller of the stuck device
// itself answers within its own time, not after the calls queued before it.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "bridge/base64.hpp"
#include "bridge/device/registry.hpp"
#include "bridge/scale/scale.hpp"
#include "sim/posnet_printer.hpp"
#include "sim/scale_sim.hpp"
#include "sim/tcp_printer.hpp"
#include "support/bridge_server.hpp"
#include "support/eventually.hpp"
#include "support/fiscal_fixtures.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using test_support::text_of;
using test_support::WsClient;

enum class Stuck { spooler, path, silent_scale, left_scale_requests };
enum class Victim { fiscal_status, scale_read, other_printer, window_scale_command };

void PrintTo(Stuck stuck, std::ostream* out) {
  constexpr const char* names[] = {"spooler_that_never_answers", "path_that_never_takes_bytes",
                                   "silent_scale_with_reads_queued", "scale_requests_of_pages_that_left"};
  *out << names[static_cast<int>(stuck)];
}

void PrintTo(Victim victim, std::ostream* out) {
  constexpr const char* names[] = {"fiscal_status", "scale_read", "print_to_another_printer",
                                   "window_scale_command"};
  *out << names[static_cast<int>(victim)];
}

// How many jobs pile up on the stuck device: more than any pool of threads the program might
// share between devices.
constexpr int kStuckJobs = 20;

// What a caller of the silent scale itself may take once the pages before it have left: the
// time of the one action that may still hold the scale and its own, and a margin far below
// what the reads queued before it would cost if the pages' departure had not withdrawn them.
constexpr auto kScaleAnswerBound = 2 * scale::kActionTimeout + 20s;
static_assert(kScaleAnswerBound < kStuckJobs * scale::kActionTimeout);

std::string print_message(const std::string& role, std::string_view bytes) {
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return json{{"type", "print"}, {"role", role}, {"data", base64::encode(data)}}.dump();
}

// Points the print clients of this process, the device workers included, at a spooler.
class SpoolerAt {
 public:
  explicit SpoolerAt(std::uint16_t port) {
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    cupsSetServer(nullptr);
  }
  ~SpoolerAt() { unsetenv("CUPS_SERVER"); }
};

// Waits, generously, until `done` holds; fails the test if it never does.
template <class Check>
void await(const Check& done, const char* what) {
  if (!test_support::eventually(done)) FAIL() << "gave up waiting until " << what;
}

// Until a device's gate has nothing queued, running or abandoned.
void await_idle(const std::string& device) {
  const auto gate = device::gate_for(device);
  await([&] { return gate.idle(); }, "the device's gate is idle");
}

class StuckDevices : public testing::TestWithParam<std::tuple<Stuck, Victim>> {
 protected:
  Stuck stuck() const { return std::get<0>(GetParam()); }
  Victim victim() const { return std::get<1>(GetParam()); }
  bool scale_is_stuck() const {
    return stuck() == Stuck::silent_scale || stuck() == Stuck::left_scale_requests;
  }
  bool victim_uses_scale() const {
    return victim() == Victim::scale_read || victim() == Victim::window_scale_command;
  }

  void SetUp() override {
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    server_ = std::make_unique<test_support::BridgeServer>(configuration());
    make_stuck();
  }

  // The devices' workers outlive the server: each stuck device is let go, and the test waits
  // until its gate is idle, so that the next case finds the process's gates as new.
  void TearDown() override {
    pages_.clear();
    server_.reset();
    release_path();
    stalled_spooler_.reset();
    await_idle("printer queue " + spooler_queue_);
    silent_scale_.reset();
    await_idle("scale");
  }

  config::BridgeConfig configuration() const {
    config::BridgeConfig config;
    config.token = "ABCDJK23";
    config.printers = {{"kitchen", "Kitchen", config::Network{"127.0.0.1", other_printer_.port()}},
                       {"spooled", "Spooled", config::System{spooler_queue_}},
                       {"path", "Path", config::Path{fifo_.string()}}};
    config.fiscal = config::FiscalConfig{"posnet", "Till", config::Network{"127.0.0.1", fiscal_port_}};
    config::ScaleConfig scale;
    scale.name = "stuck-devices-scale";
    scale.protocol = config::ScaleProtocol::Toledo;
    scale.link = scale_is_stuck() ? silent_scale_->link() : config::ScaleLink(config::Simulator{1200});
    config.scale = scale;
    return config;
  }

  // Sends a job on a connection of its own and leaves it waiting.
  void send_and_wait(const std::string& message) {
    auto page = server_->connect_paired();
    ASSERT_TRUE(page->send_text(message));
    pages_.push_back(std::move(page));
  }

  void make_stuck() {
    for (int i = 0; i < kStuckJobs; ++i) {
      switch (stuck()) {
        case Stuck::spooler:
          send_and_wait(print_message("spooled", "stuck"));
          break;
        case Stuck::path:
          send_and_wait(print_message("path", "stuck"));
          break;
        case Stuck::silent_scale:
          send_and_wait(R"({"type":"scale"})");
          break;
        case Stuck::left_scale_requests: {
          auto page = server_->connect_paired();
          ASSERT_TRUE(page->send_text(R"({"type":"scale"})"));
          // The page leaves without its answer.
          page.reset();
          break;
        }
      }
    }
    // The first stuck call has reached its device (pages that left may have taken all of theirs
    // back before any reached the scale).
    if (stuck() == Stuck::spooler) {
      ASSERT_GE(stalled_spooler_->wait_accepted(1).size(), 1u);
    }
    if (stuck() == Stuck::silent_scale) await_scale_connection();
  }

  void await_scale_connection() const {
    await([&] { return silent_scale_->connections() > 0; }, "the silent scale has a connection");
  }

  // Requests withdrawn when their pages left never reach the scale: only those that had begun,
  // at most `begun` of them, and the victim's own.
  void expect_withdrawn_requests_never_reached_the_scale(int begun) {
    await_idle("scale");
    EXPECT_LE(silent_scale_->connections(), begun + (victim_uses_scale() ? 1 : 0))
        << "requests of pages that left reached the scale";
  }

  // A reader lets the path's writer through.
  void release_path() {
    const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto gate = device::gate_for("printer path " + fifo_.string());
    char sink[4096];
    await(
        [&] {
          while (::read(reader, sink, sizeof sink) > 0) {
          }
          return gate.idle();
        },
        "the path's writers are done");
    ::close(reader);
  }

  // The victim's reply text, and how long it took.
  std::pair<std::string, Clock::duration> ask_victim() {
    const auto start = Clock::now();
    std::string reply;
    switch (victim()) {
      case Victim::fiscal_status:
        reply =
            text_of(server_->connect_paired()->request(test_support::fiscal_message({{"action", "status"}})));
        break;
      case Victim::scale_read:
        reply = text_of(server_->connect_paired()->request(R"({"type":"scale"})"));
        break;
      case Victim::other_printer:
        reply = text_of(server_->connect_paired()->request(print_message("kitchen", "other")));
        break;
      case Victim::window_scale_command: {
        auto config = std::make_shared<Guarded<config::BridgeConfig>>(server_->config().copy());
        const auto answer = test_support::run_task(app::run_scale_command(config, scale::ScaleAction::Read));
        reply = answer ? json::parse(answer->dump()).dump() : "rejected: " + answer.error();
        break;
      }
    }
    return {reply, Clock::now() - start};
  }

  test_support::TempDir dir_;
  std::filesystem::path fifo_ = dir_ / "printer.fifo";
  sim::TcpPrinter other_printer_;
  std::unique_ptr<sim::TcpPrinter> stalled_spooler_ =
      std::make_unique<sim::TcpPrinter>(sim::TcpPrinter::Options{.script = {{sim::TcpPrinter::Mode::Stall}}});
  SpoolerAt spooler_at_{stalled_spooler_->port()};
  // A queue of this case's own: a spooler call of an earlier case may still be on its way out.
  std::string spooler_queue_ =
      "stuck-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
  sim::PosnetPrinter fiscal_printer_;
  std::uint16_t fiscal_port_ = fiscal_printer_.listen_tcp();
  std::unique_ptr<sim::ScaleSim> silent_scale_ = silent_toledo();
  std::unique_ptr<test_support::BridgeServer> server_;
  std::vector<std::unique_ptr<WsClient>> pages_;

 private:
  static std::unique_ptr<sim::ScaleSim> silent_toledo() {
    auto scale =
        std::make_unique<sim::ScaleSim>(config::ScaleProtocol::Toledo, sim::ScaleSim::Transport::Tcp);
    scale->change([](sim::ScaleDisplay& display) { display.silent = true; });
    return scale;
  }
};

// The silent scale's own caller waits for its turn behind the reads of the pages before it,
// however long they take. Once those pages leave, their reads still waiting are withdrawn,
// and the caller is answered in its own time.
class StuckScale : public StuckDevices {};

TEST_P(StuckScale, ItsOwnCallerIsServedOnceThePagesBeforeItLeave) {
  auto answer = std::async(std::launch::async, [this] { return ask_victim(); });
  // The pages' reads but the first, and the victim's.
  await([] { return device::gate_for("scale").queued() >= kStuckJobs; }, "the victim waits for its turn");
  const auto left_at = Clock::now();
  pages_.clear();
  EXPECT_EQ(answer.get().first, R"({"error":"scale_offline","ok":false})");
  EXPECT_LT(Clock::now() - left_at, kScaleAnswerBound);
  // The first read, and perhaps one that began as the others were withdrawn.
  expect_withdrawn_requests_never_reached_the_scale(2);
}

TEST_P(StuckDevices, EveryOtherCallerIsAnsweredInItsOwnTime) {
  const auto [reply, took] = ask_victim();
  const json answer = json::parse(reply, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << reply;
  switch (victim()) {
    case Victim::fiscal_status:
      EXPECT_EQ(answer.value("ok", false), true) << reply;
      EXPECT_EQ(answer.value("model", ""), "POSNET THERMAL HD ONLINE") << reply;
      break;
    case Victim::other_printer:
      EXPECT_EQ(reply, R"({"attempts":1,"ok":true})");
      EXPECT_EQ(other_printer_.wait_closed(1).at(0).bytes,
                std::vector<std::uint8_t>({'o', 't', 'h', 'e', 'r'}));
      break;
    case Victim::scale_read:
    case Victim::window_scale_command:
      if (scale_is_stuck()) {
        // The pages left at once: their reads were withdrawn, but for one that may have
        // begun, and the victim waits for that one only.
        EXPECT_EQ(reply, R"({"error":"scale_offline","ok":false})");
        EXPECT_LT(took, kScaleAnswerBound);
      } else {
        EXPECT_EQ(reply, R"({"grams":1200,"net":false,"ok":true,"stable":true})");
      }
      break;
  }
  // The first read may have begun before its page's departure was seen; a second only on a
  // machine so slow that the first ended before the last page had left.
  if (stuck() == Stuck::left_scale_requests) expect_withdrawn_requests_never_reached_the_scale(2);
}

std::string case_name(const testing::TestParamInfo<std::tuple<Stuck, Victim>>& info) {
  std::ostringstream name;
  PrintTo(std::get<0>(info.param), &name);
  name << "_then_";
  PrintTo(std::get<1>(info.param), &name);
  return name.str();
}

// Every stuck device with every other device's caller, and the caller of the stuck scale that
// pages left when the scale is the victim's device too.
std::vector<std::tuple<Stuck, Victim>> other_callers() {
  std::vector<std::tuple<Stuck, Victim>> cases;
  for (const Stuck stuck : {Stuck::spooler, Stuck::path, Stuck::silent_scale, Stuck::left_scale_requests}) {
    for (const Victim victim :
         {Victim::fiscal_status, Victim::scale_read, Victim::other_printer, Victim::window_scale_command}) {
      const bool own_caller = stuck == Stuck::silent_scale &&
                              (victim == Victim::scale_read || victim == Victim::window_scale_command);
      if (!own_caller) cases.emplace_back(stuck, victim);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StuckDevices, testing::ValuesIn(other_callers()), case_name);

INSTANTIATE_TEST_SUITE_P(Table, StuckScale,
                         testing::Combine(testing::Values(Stuck::silent_scale),
                                          testing::Values(Victim::scale_read, Victim::window_scale_command)),
                         case_name);

}  // namespace
