// A page that leaves loses nothing it sent: every print and fiscal job of a message the server
// has read runs to its end and is journalled, whether the page waits for the reply or not,
// while what serves only the page ends with it (a scale read still waiting for the scale, the
// link to a terminal). Each case puts the page's departure where a cashier's moving on to the
// next sale puts it: while a job waits for its device, between two attempts, behind the job
// that runs. Pages and devices are real: WebSocket clients, a kitchen printer on a named pipe,
// a spooler, a fiscal printer and a scale on loopback.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/base64.hpp"
#include "bridge/device/registry.hpp"
#include "bridge/server/job_log.hpp"
#include "sim/payment_terminal.hpp"
#include "sim/posnet_printer.hpp"
#include "sim/tcp_printer.hpp"
#include "support/bridge_server.hpp"
#include "support/cupsd.hpp"
#include "support/eventually.hpp"
#include "support/fiscal_fixtures.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::BridgeServer;
using test_support::eventually;
using test_support::text_of;
using test_support::WsClient;

constexpr const char* kToken = "ABCDJK23";

std::string print_message(const std::string& role, const std::string& ticket) {
  const std::vector<std::uint8_t> bytes(ticket.begin(), ticket.end());
  return json{{"type", "print"}, {"role", role}, {"data", base64::encode(bytes)}}.dump();
}

std::string printed_reply(int attempts) {
  return R"({"attempts":)" + std::to_string(attempts) + R"(,"ok":true})";
}

std::vector<server::JobRecord> journal_of(BridgeServer& server) {
  return server::JobLog::snapshot(server.job_log());
}

// Until the journal holds `count` records; then them.
std::vector<server::JobRecord> journalled(BridgeServer& server, std::size_t count) {
  EXPECT_TRUE(eventually([&] { return journal_of(server).size() >= count; }))
      << journal_of(server).size() << " jobs journalled, " << count << " expected";
  return journal_of(server);
}

// A kitchen printer on a path that takes no bytes until `take_bytes`: a named pipe whose
// reader comes only then, so that a writer waits in its open. Every document written to it
// ends up, in the order written, in `printed`.
class KitchenOnAPipe {
 public:
  KitchenOnAPipe() { EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0); }
  ~KitchenOnAPipe() {
    // A job still waiting for the printer is let go before the process's workers are.
    if (reader_ < 0) take_bytes();
    ::close(reader_);
  }
  KitchenOnAPipe(const KitchenOnAPipe&) = delete;
  KitchenOnAPipe& operator=(const KitchenOnAPipe&) = delete;

  config::PrinterConfig printer() const { return {"kitchen", "Kitchen", config::Path{path_.string()}}; }
  device::Gate gate() const { return device::gate_for("printer path " + path_.string()); }

  // A reader opens the pipe and goes away without reading: the document being written fails.
  void refuse_one() const { ::close(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); }

  void take_bytes() { reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

  // What the printer took, once `size` bytes have come (or the wait gave up).
  std::string printed(std::size_t size) {
    std::string bytes;
    eventually([&] {
      pollfd ready{reader_, POLLIN, 0};
      if (::poll(&ready, 1, 10) > 0 && (ready.revents & POLLIN)) {
        char piece[65536];
        const ssize_t got = ::read(reader_, piece, sizeof piece);
        if (got > 0) bytes.append(piece, static_cast<std::size_t>(got));
      }
      return bytes.size() >= size;
    });
    return bytes;
  }

 private:
  test_support::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "kitchen.fifo";
  int reader_ = -1;
};

config::BridgeConfig with_printers(std::vector<config::PrinterConfig> printers) {
  config::BridgeConfig config;
  config.token = kToken;
  config.printers = std::move(printers);
  return config;
}

// Whether a call runs on the device's worker with nothing queued behind it.
bool running_alone(const device::Gate& gate) {
  return !gate.idle() && gate.queued() == 0;
}

// Holds a device's worker with a call of the test's own until it goes: the device is busy.
class HeldGate {
 public:
  explicit HeldGate(device::Gate gate)
      : holding_(std::async(std::launch::async, [gate = std::move(gate), state = state_] {
          auto hold = [state] {
            state->started = true;
            state->released.wait();
            return true;
          };
          return test_support::run_task(gate.run(std::move(hold))).has_value();
        })) {}
  ~HeldGate() {
    state_->release.set_value();
    holding_.wait();
  }
  HeldGate(const HeldGate&) = delete;
  HeldGate& operator=(const HeldGate&) = delete;

  // Whether the worker has taken the call: the calls queued now come after it.
  bool holds() const { return state_->started; }

 private:
  struct State {
    std::atomic<bool> started = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<bool> holding_;
};

// ---- The cases --------------------------------------------------------------------------------

// Page B's ticket waits while the kitchen printer is busy with page A's; B leaves, C sends
// its own and stays. When the printer takes bytes again, each of the three prints once, in
// the order sent, and each is journalled.
void print_waiting_for_a_busy_path_printer() {
  KitchenOnAPipe kitchen;
  BridgeServer server(with_printers({kitchen.printer()}));
  const auto gate = kitchen.gate();
  auto a = server.connect_paired();
  ASSERT_TRUE(a->send_text(print_message("kitchen", "ticket A;")));
  ASSERT_TRUE(eventually([&] { return running_alone(gate); })) << "A's ticket never reached the printer";
  auto b = server.connect_paired();
  ASSERT_TRUE(b->send_text(print_message("kitchen", "ticket B;")));
  ASSERT_TRUE(eventually([&] { return gate.queued() == 1; })) << "B's ticket never waited";
  ASSERT_TRUE(b->close());
  auto c = server.connect_paired();
  ASSERT_TRUE(c->send_text(print_message("kitchen", "ticket C;")));
  ASSERT_TRUE(eventually([&] { return gate.queued() == 2; })) << "C's ticket never waited";

  kitchen.take_bytes();
  EXPECT_EQ(text_of(a->read_text()), printed_reply(1));
  EXPECT_EQ(text_of(c->read_text()), printed_reply(1));
  EXPECT_EQ(kitchen.printed(27), "ticket A;ticket B;ticket C;");
  for (const auto& record : journalled(server, 3)) {
    EXPECT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.attempts, 1u);
    EXPECT_EQ(record.printer, "Kitchen");
  }
}

// One page sends five tickets back to back and is gone without a word while the first waits
// for the printer: the second was read ahead, the others were still on their way; all print,
// in the order sent.
void prints_sent_back_to_back_by_a_page_that_leaves() {
  KitchenOnAPipe kitchen;
  BridgeServer server(with_printers({kitchen.printer()}));
  const auto gate = kitchen.gate();
  auto page = server.connect_paired();
  std::string sent;
  for (int i = 1; i <= 5; ++i) {
    const std::string ticket = "ticket " + std::to_string(i) + ";";
    ASSERT_TRUE(page->send_text(print_message("kitchen", ticket)));
    sent += ticket;
  }
  ASSERT_TRUE(eventually([&] { return running_alone(gate); }))
      << "the first ticket never reached the printer";
  page.reset();

  kitchen.take_bytes();
  EXPECT_EQ(kitchen.printed(sent.size()), sent);
  const auto journal = journalled(server, 5);
  ASSERT_EQ(journal.size(), 5u);
  for (const auto& record : journal) EXPECT_TRUE(record.ok) << record.error.value_or("");
}

// The page leaves while the network printer holds part of its ticket and takes no more: the
// ticket is not cut off, and is journalled as printed.
void network_print_under_way_when_its_page_leaves() {
  std::vector<std::uint8_t> ticket(1u << 20);
  for (std::size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<std::uint8_t>('a' + i % 26);
  constexpr std::size_t kPart = 1u << 16;
  sim::TcpPrinter holding({.script = {{sim::TcpPrinter::Mode::Pause, kPart}}});
  BridgeServer server(with_printers({{"kitchen", "Kitchen", config::Network{"127.0.0.1", holding.port()}}}));
  auto page = server.connect_paired();
  ASSERT_TRUE(page->send_text(print_message("kitchen", std::string(ticket.begin(), ticket.end()))));
  holding.wait_until([&](const auto& all) { return !all.empty() && all[0].bytes.size() >= kPart; });
  page.reset();
  holding.resume();
  EXPECT_EQ(holding.wait_closed(1).at(0).bytes, ticket);
  const auto journal = journalled(server, 1);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].ok) << journal[0].error.value_or("");
  EXPECT_EQ(journal[0].attempts, 1u);
}

// The first attempt fails; the page leaves while the second waits for the printer's turn.
// The second attempt still runs, prints, and the job is journalled with it.
void print_whose_later_attempt_comes_after_its_page_left() {
  // Declared first, so let go of last: in a case that fails half-way, the printer takes bytes
  // again before the test's call, queued behind the write, is waited for.
  std::optional<HeldGate> busy;
  KitchenOnAPipe kitchen;
  BridgeServer server(with_printers({kitchen.printer()}), {10ms});
  const auto gate = kitchen.gate();
  // More than the pipe holds, so that a reader that leaves fails the write under way.
  const std::string ticket(256 * 1024, 'k');
  auto page = server.connect_paired();
  ASSERT_TRUE(page->send_text(print_message("kitchen", ticket)));
  ASSERT_TRUE(eventually([&] { return running_alone(gate); }))
      << "the first attempt never reached the printer";
  busy.emplace(gate);
  ASSERT_TRUE(eventually([&] { return gate.queued() == 1; }));
  // Until the first attempt has failed, which lets the worker take the test's call: the
  // attempt may not be waiting in its open yet when a reader first comes and goes.
  ASSERT_TRUE(eventually([&] {
    kitchen.refuse_one();
    return busy->holds();
  })) << "the first attempt never failed";
  ASSERT_TRUE(eventually([&] { return gate.queued() == 1; })) << "the second attempt never waited";
  ASSERT_TRUE(page->close());

  kitchen.take_bytes();
  busy.reset();
  EXPECT_EQ(kitchen.printed(ticket.size()).size(), ticket.size());
  const auto journal = journalled(server, 1);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_TRUE(journal[0].ok) << journal[0].error.value_or("");
  EXPECT_EQ(journal[0].attempts, 2u);
}

// Page B's receipt for order "L1" waits while the fiscal printer runs page A's job; B leaves.
// The receipt prints once and is journalled; when the page comes back with "L1", it is told
// the receipt was printed, and nothing prints twice.
void fiscal_receipt_waiting_behind_another_fiscal_job() {
  sim::PosnetPrinter printer;
  BridgeServer server(test_support::with_network_printer("posnet", "Till", printer.listen_tcp()));
  const device::Gate& gate = server.fiscal_printer();
  // Page A's job runs first and holds the fiscal printer until the journal is let go.
  std::promise<void> release;
  auto journal_held = std::async(std::launch::async, [&, released = release.get_future()] {
    server.fiscal_journal().with([&](fiscal::FiscalJournal&) {
      auto a = server.connect_paired();
      EXPECT_TRUE(a->send_text(test_support::fiscal_message(test_support::one_line_sale("A1", "Tea"))));
      released.wait();
      return 0;
    });
  });
  ASSERT_TRUE(eventually([&] { return running_alone(gate); })) << "A's receipt never reached the printer";
  auto b = server.connect_paired();
  ASSERT_TRUE(b->send_text(test_support::fiscal_message(test_support::one_line_sale("L1", "Coffee"))));
  ASSERT_TRUE(eventually([&] { return gate.queued() == 1; })) << "B's receipt never waited";
  ASSERT_TRUE(b->close());
  release.set_value();
  journal_held.wait();

  const auto journal = journalled(server, 2);
  ASSERT_EQ(journal.size(), 2u);
  for (const auto& record : journal) {
    EXPECT_EQ(record.role, "fiscal receipt");
    EXPECT_TRUE(record.ok) << record.error.value_or("");
  }
  const auto again = json::parse(text_of(server.connect_paired()->request(
      test_support::fiscal_message(test_support::one_line_sale("L1", "Coffee")))));
  EXPECT_EQ(again.value("repeated", false), true) << again.dump();
  EXPECT_EQ(printer.state().receipts.size(), 2u);
}

// A page's ticket for a spooler that already has its two abandoned documents still running
// fails at once with the printer's offline error, and is journalled with it, whether or not
// its page is still there: a page that left holds the printer no longer than one that stays.
void print_of_a_page_that_left_to_a_spooler_at_its_bound() {
  sim::TcpPrinter bar_printer;
  test_support::Cupsd cupsd;
  cupsd.add_raw_queue("bar", bar_printer.port());
  setenv("CUPS_SERVER", cupsd.server().c_str(), 1);
  cupsSetServer(nullptr);
  const auto gate = device::gate_for("printer queue bar");
  // Two documents the spooler never finishes, abandoned at their deadlines.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) {
    auto stuck = [released] {
      released.wait();
      return true;
    };
    EXPECT_EQ(test_support::run_task(gate.run(std::move(stuck), 1ms)).error(), device::Refusal::TimedOut);
  }
  ASSERT_EQ(gate.abandoned(), device::Gate::kMaxAbandoned);
  BridgeServer server(with_printers({{"bar", "Bar", config::System{"bar"}}}));
  auto page = server.connect_paired();
  ASSERT_TRUE(page->send_text(print_message("bar", "ticket for the bar")));
  page.reset();

  const auto journal = journalled(server, 1);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_FALSE(journal[0].ok);
  EXPECT_EQ(journal[0].error.value_or(""), "printer_offline");
  EXPECT_EQ(gate.abandoned(), device::Gate::kMaxAbandoned) << "the ticket waited for the abandoned documents";
  release.set_value();
  EXPECT_TRUE(eventually([&] { return gate.idle(); }));
  EXPECT_TRUE(bar_printer.connections().empty()) << "the ticket reached the printer";
}

// Page B's read waits while the scale does not answer page A's; B leaves. Its read is
// withdrawn: the scale never hears of it, and the next page does not wait behind it.
void scale_read_waiting_for_a_silent_scale() {
  sim::TcpPrinter silent_scale({.script = {{sim::TcpPrinter::Mode::Stall}}});
  config::BridgeConfig config;
  config.token = kToken;
  config::ScaleConfig scale;
  scale.name = "counter";
  scale.protocol = config::ScaleProtocol::Toledo;
  scale.link = config::Network{"127.0.0.1", silent_scale.port()};
  config.scale = scale;
  BridgeServer server(config);
  const auto gate = device::gate_for("scale");
  const std::string read = R"({"type":"scale"})";
  auto a = server.connect_paired();
  ASSERT_TRUE(a->send_text(read));
  ASSERT_TRUE(eventually([&] { return silent_scale.connections().size() == 1; }));
  auto b = server.connect_paired();
  ASSERT_TRUE(b->send_text(read));
  ASSERT_TRUE(eventually([&] { return gate.queued() == 1; })) << "B's read never waited";
  ASSERT_TRUE(b->close());

  EXPECT_EQ(text_of(a->read_text()), R"({"error":"scale_offline","ok":false})");
  EXPECT_TRUE(eventually([&] { return gate.idle(); }));
  EXPECT_EQ(silent_scale.connections().size(), 1u) << "the read of the page that left reached the scale";
}

// A page with a terminal open sends a ticket that waits for the kitchen printer and leaves.
// The terminal's link closes at once, while the ticket still waits; the ticket then prints.
void terminal_link_of_a_page_that_leaves_behind_a_waiting_print() {
  KitchenOnAPipe kitchen;
  sim::PaymentTerminal terminal;
  BridgeServer server(with_printers({kitchen.printer()}));
  std::optional<HeldGate> busy;
  busy.emplace(kitchen.gate());
  ASSERT_TRUE(eventually([&] { return busy->holds(); }));
  auto page = server.connect_paired();
  const json open{{"action", "open"}, {"framing", "raw"}, {"host", "127.0.0.1"}, {"port", terminal.port()}};
  ASSERT_EQ(text_of(page->request(json{{"type", "terminal"}, {"terminal", open}}.dump())), R"({"ok":true})");
  ASSERT_TRUE(page->send_text(print_message("kitchen", "ticket;")));
  ASSERT_TRUE(eventually([&] { return kitchen.gate().queued() == 1; }));
  page.reset();

  EXPECT_TRUE(terminal.wait_for_hangups(1, 120s)) << "the terminal's link outlived its page";
  kitchen.take_bytes();
  busy.reset();
  EXPECT_EQ(kitchen.printed(7), "ticket;");
  EXPECT_EQ(journalled(server, 1).size(), 1u);
}

struct Case {
  const char* name;
  void (*run)();
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class PageDeparture : public testing::TestWithParam<Case> {};

TEST_P(PageDeparture, LosesNothingThePageSent) {
  GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageDeparture,
    testing::Values(Case{"print_waiting_for_a_busy_path_printer", print_waiting_for_a_busy_path_printer},
                    Case{"prints_sent_back_to_back_by_a_page_that_leaves",
                         prints_sent_back_to_back_by_a_page_that_leaves},
                    Case{"network_print_under_way_when_its_page_leaves",
                         network_print_under_way_when_its_page_leaves},
                    Case{"print_whose_later_attempt_comes_after_its_page_left",
                         print_whose_later_attempt_comes_after_its_page_left},
                    Case{"fiscal_receipt_waiting_behind_another_fiscal_job",
                         fiscal_receipt_waiting_behind_another_fiscal_job},
                    Case{"print_of_a_page_that_left_to_a_spooler_at_its_bound",
                         print_of_a_page_that_left_to_a_spooler_at_its_bound},
                    Case{"scale_read_waiting_for_a_silent_scale", scale_read_waiting_for_a_silent_scale},
                    Case{"terminal_link_of_a_page_that_leaves_behind_a_waiting_print",
                         terminal_link_of_a_page_that_leaves_behind_a_waiting_print}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
