// Devices as slow as shops meet them, and what each caller then gets: a spooler that takes a
// large share of a document's deadline, one that never answers, a document that prints after
// its deadline, a resolver that never answers and one that answers after the open's time limit,
// a busy scale and one whose connects go unanswered. Each case runs in a process of its own,
// as the program does: its device gates, threads and name resolver its own.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "bridge/base64.hpp"
#include "bridge/device/gate.hpp"
#include "bridge/printer.hpp"
#include "bridge/scale/scale.hpp"
#include "bridge/server/jobs.hpp"
#include "bridge/terminal.hpp"
#include "sim/payment_terminal.hpp"
#include "sim/scale_sim.hpp"
#include "sim/tcp_printer.hpp"
#include "support/bridge_server.hpp"
#include "support/cupsd.hpp"
#include "support/eventually.hpp"
#include "support/name_server.hpp"
#include "support/private_network.hpp"
#include "support/run_task.hpp"
#include "support/slow_spooler.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sim::TcpPrinter;
using test_support::BridgeServer;
using test_support::eventually;
using test_support::text_of;
using Clock = std::chrono::steady_clock;

// What went wrong in a case's process; its count is the process's exit code.
class Checks {
 public:
  void expect(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "%s\n", what.c_str());
    ++failures_;
  }
  void expect_eq(const std::string& got, const std::string& wanted, const std::string& what) {
    expect(got == wanted, what + ": " + got + " (expected " + wanted + ")");
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

// The most threads this process had while it lives, looked at every millisecond.
class ThreadPeak {
 public:
  ThreadPeak()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), threads_of_this_process());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ThreadPeak() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> peak_ = 0;
  std::thread thread_;
};

std::string open_message(const std::string& host, std::uint16_t port, int timeout_ms) {
  return json{
      {"type", "terminal"},
      {"terminal",
       {{"action", "open"}, {"framing", "raw"}, {"host", host}, {"port", port}, {"timeout_ms", timeout_ms}}}}
      .dump();
}

config::BridgeConfig paired() {
  config::BridgeConfig config;
  config.token = "ABCDJK23";
  return config;
}

config::BridgeConfig with_scale(config::ScaleProtocol protocol, config::ScaleLink link) {
  auto config = paired();
  config::ScaleConfig scale;
  scale.name = "counter";
  scale.protocol = protocol;
  scale.link = std::move(link);
  config.scale = scale;
  return config;
}

// Points this process's print clients, the device workers' included, at a spooler.
void use_spooler(const std::string& server) {
  setenv("CUPS_SERVER", server.c_str(), 1);
  cupsSetServer(nullptr);
}

// The jobs the spooler has ever been given, finished or not.
int jobs_given_to(const test_support::Cupsd& cupsd) {
  cupsSetServer(cupsd.server().c_str());
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "till", 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(count, jobs);
  return count;
}

// The documents the printer behind the spooler printed, once `count` have come, sorted.
std::vector<std::string> printed(const TcpPrinter& printer, std::size_t count) {
  std::vector<std::string> documents;
  for (const auto& connection : printer.wait_closed(count))
    documents.emplace_back(connection.bytes.begin(), connection.bytes.end());
  std::sort(documents.begin(), documents.end());
  return documents;
}

// Replies to `messages`, each sent by a page of its own, all at once.
std::vector<std::string> replies_of_pages(BridgeServer& server, const std::vector<std::string>& messages) {
  std::vector<std::unique_ptr<test_support::WsClient>> pages;
  for (const auto& message : messages) {
    pages.push_back(server.connect_paired());
    (void)pages.back()->send_text(message);
  }
  std::vector<std::string> replies;
  for (auto& page : pages) replies.push_back(text_of(page->read_text()));
  return replies;
}

// ---- The cases ------------------------------------------------------------------------------

// Three jobs print at once, each in one attempt, through a spooler that takes 40% of a
// document's deadline: each document's time counts from its own start, not from when its job
// began to wait for the printer, so each prints once and in time.
int slow_spooler_with_three_documents_at_once() {
  Checks checks;
  TcpPrinter printer;
  test_support::Cupsd cupsd;
  cupsd.add_raw_queue("till", printer.port());
  const printer::Timeouts timeouts{.spooler = 3s};
  test_support::SlowSpooler slow(cupsd.server(), 1200ms);
  use_spooler(slow.server());
  const config::PrinterConfig till{"receipt", "Till", config::System{"till"}};
  const printer::Delays one_attempt;
  boost::asio::io_context io;
  std::vector<std::future<Result<std::uint32_t>>> jobs;
  for (const std::string ticket : {"ticket 1", "ticket 2", "ticket 3"}) {
    const std::vector<std::uint8_t> data(ticket.begin(), ticket.end());
    jobs.push_back(boost::asio::co_spawn(
        io, printer::run_print_job(till, printer::job_data(data), one_attempt, timeouts),
        boost::asio::use_future));
  }
  io.run();
  for (auto& job : jobs) {
    const auto result = job.get();
    checks.expect_eq(result ? std::to_string(*result) : result.error(), "1", "a job's attempt");
  }
  checks.expect(jobs_given_to(cupsd) == 3, "the spooler was given a document more than once");
  checks.expect(printed(printer, 3) == std::vector<std::string>{"ticket 1", "ticket 2", "ticket 3"},
                "the printer did not print each ticket");
  return checks.failures();
}

// A document still with the spooler at its deadline prints after it: the retry learns so, and
// the job has succeeded at its first attempt without a second document.
int document_that_prints_after_its_deadline() {
  Checks checks;
  TcpPrinter printer;
  test_support::Cupsd cupsd;
  cupsd.add_raw_queue("till", printer.port());
  test_support::SlowSpooler slow(cupsd.server(), 3s);
  use_spooler(slow.server());
  const config::PrinterConfig till{"receipt", "Till", config::System{"till"}};
  const std::string ticket = "ticket";
  const auto result = test_support::run_task(printer::run_print_job(
      till, printer::job_data({reinterpret_cast<const std::uint8_t*>(ticket.data()), ticket.size()}),
      {100ms, 100ms}, {.spooler = 2s}));
  checks.expect_eq(result ? std::to_string(*result) : result.error(), "1", "the job's attempt");
  checks.expect(jobs_given_to(cupsd) == 1, "the spooler was given the document twice");
  checks.expect(printed(printer, 1) == std::vector<std::string>{ticket}, "the ticket was not printed");
  return checks.failures();
}

// Forty jobs for a spooler that never answers: each fails, and the printer's threads stay
// within its bound: the two documents abandoned at their deadlines, nothing more.
int spooler_that_never_answers_with_forty_jobs() {
  Checks checks;
  TcpPrinter stalled({.script = {{TcpPrinter::Mode::Stall}}});
  use_spooler("127.0.0.1:" + std::to_string(stalled.port()));
  const std::size_t threads_before = threads_of_this_process();
  const config::PrinterConfig till{"receipt", "Till", config::System{"till"}};
  const printer::Delays delays{100ms, 300ms};
  const printer::Timeouts timeouts{.spooler = 1s};
  boost::asio::io_context io;
  std::vector<std::future<Result<std::uint32_t>>> jobs;
  for (int i = 0; i < 40; ++i) {
    jobs.push_back(boost::asio::co_spawn(
        io, printer::run_print_job(till, printer::job_data(std::vector<std::uint8_t>{'j'}), delays, timeouts),
        boost::asio::use_future));
  }
  io.run();
  int offline = 0;
  for (auto& job : jobs) {
    const auto result = job.get();
    checks.expect(!result, "a job succeeded");
    if (!result && result.error() == "printer_offline") ++offline;
    if (result || result.error() == "printer_offline") continue;
    checks.expect_eq(result.error(), "printer_timeout", "a job's error");
  }
  checks.expect(offline >= 38, "jobs that never reached the spooler were not offline");
  const std::size_t bound = threads_before + device::Gate::kMaxAbandoned;
  checks.expect(
      eventually([&] { return threads_of_this_process() <= bound; }),
      std::to_string(threads_of_this_process()) + " threads, at most " + std::to_string(bound) + " expected");
  checks.expect(stalled.connections().size() <= device::Gate::kMaxAbandoned,
                std::to_string(stalled.connections().size()) + " documents were begun");
  return checks.failures();
}

// Sixteen pages open terminals by names a resolver never answers: every open fails with "dns"
// once the resolver gives up, and the lookups run a few at a time.
int resolver_that_never_answers() {
  Checks checks;
  if (!test_support::isolate_process("", test_support::resolver_configuration(1s))) return 100;
  test_support::NameServer name_server({.silent = true});
  BridgeServer server(paired());
  std::vector<std::string> opens;
  for (int i = 0; i < 16; ++i) opens.push_back(open_message("t" + std::to_string(i) + ".test", 9, 100));
  std::size_t threads_before = 0;
  std::size_t peak = 0;
  std::vector<std::string> replies;
  {
    const ThreadPeak threads;
    threads_before = threads_of_this_process();
    replies = replies_of_pages(server, opens);
    peak = threads.peak();
  }
  for (const auto& reply : replies)
    checks.expect_eq(reply, R"({"detail":"dns","error":"terminal_unreachable","ok":false})", "an open");
  checks.expect(name_server.questions() > 0, "the resolver asked no one");
  checks.expect(peak <= threads_before + terminal::kLookupsAtOnce,
                std::to_string(peak - threads_before) + " threads more at once for the lookups");
  return checks.failures();
}

// A lookup that takes longer than the open's time limit, which counts from the lookup's end.
int lookup_slower_than_the_open_time_limit() {
  Checks checks;
  if (!test_support::isolate_process("", test_support::resolver_configuration(5s))) return 100;
  test_support::NameServer name_server({.names = {{"slow.test", "127.0.0.1"}}, .delay = 2s});
  sim::PaymentTerminal terminal;
  BridgeServer server(paired());
  const auto reply = server.connect_paired()->request(open_message("slow.test", terminal.port(), 1000));
  checks.expect_eq(text_of(reply), R"({"ok":true})", "the open");
  return checks.failures();
}

// The same slow lookup for a terminal whose connects go unanswered: the open gives up once the
// limit has passed after the lookup, never the limit after the lookup began.
int slow_lookup_then_connects_that_go_unanswered() {
  Checks checks;
  if (!test_support::isolate_process("", test_support::resolver_configuration(5s))) return 100;
  constexpr auto lookup = 2s;
  constexpr std::chrono::milliseconds limit = 1s;
  test_support::NameServer name_server({.names = {{"slow.test", "127.0.0.1"}}, .delay = lookup});
  TcpPrinter unanswered({.listener = TcpPrinter::Listener::Silent});
  BridgeServer server(paired());
  auto page = server.connect_paired();
  const auto start = Clock::now();
  const auto reply = page->request(open_message("slow.test", unanswered.port(), limit.count()));
  const auto took = Clock::now() - start;
  checks.expect_eq(text_of(reply),
                   R"({"detail":"connect_timeout","error":"terminal_unreachable","ok":false})", "the open");
  checks.expect(took >= lookup + limit,
                "the open gave up " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                    " ms after it began, before the lookup's time and its own limit");
  return checks.failures();
}

// Three pages and the window read a scale whose weight does not settle: each read takes its
// whole time after the one before it, and each is answered with the weight.
int busy_scale_that_answers() {
  Checks checks;
  sim::ScaleSim scale(config::ScaleProtocol::Cas, sim::ScaleSim::Transport::Tcp);
  scale.change([](sim::ScaleDisplay& display) {
    display.grams = 1200;
    display.moving = true;
  });
  const auto config = with_scale(config::ScaleProtocol::Cas, scale.link());
  BridgeServer server(config);
  const auto start = Clock::now();
  auto window = std::async(std::launch::async, [&] {
    auto shared = std::make_shared<Guarded<config::BridgeConfig>>(config);
    const auto answer = test_support::run_task(app::run_scale_command(shared, scale::ScaleAction::Read));
    return answer ? json::parse(answer->dump()).dump() : "rejected: " + answer.error();
  });
  const std::string unsettled = R"({"grams":1200,"net":false,"ok":true,"stable":false})";
  const std::string read = R"({"type":"scale"})";
  for (const auto& reply : replies_of_pages(server, {read, read, read}))
    checks.expect_eq(reply, unsettled, "a page");
  checks.expect_eq(window.get(), unsettled, "the window");
  checks.expect(Clock::now() - start >= 4 * scale::kActionTimeout,
                "the four reads took less than their whole times one after another");
  checks.expect(!scale.links_overlapped(), "two reads reached the scale at once");
  return checks.failures();
}

// A scale whose connects are never answered, with two reads queued behind the first: each
// read has its own 3 s to connect once its turn comes, and is "scale_offline" after them.
int scale_whose_connects_go_unanswered() {
  Checks checks;
  TcpPrinter unanswered({.listener = TcpPrinter::Listener::Silent});
  BridgeServer server(
      with_scale(config::ScaleProtocol::Toledo, config::Network{"127.0.0.1", unanswered.port()}));
  const std::string read = R"({"type":"scale"})";
  const auto start = Clock::now();
  for (const auto& reply : replies_of_pages(server, {read, read, read}))
    checks.expect_eq(reply, R"({"error":"scale_offline","ok":false})", "a read");
  checks.expect(Clock::now() - start >= 3 * 3s, "a read did not wait for its own connect");
  return checks.failures();
}

struct Case {
  const char* name;
  int (*run)();
  bool own_network = false;  // a network and name resolver of the case's own, which need root
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class DeviceTiming : public testing::TestWithParam<Case> {};

TEST_P(DeviceTiming, EachCallerGetsWhatTheDeviceAllows) {
  if (GetParam().own_network && ::geteuid() != 0) GTEST_SKIP() << "network and mount namespaces need root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(GetParam().run()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTiming,
    testing::Values(
        Case{"slow_spooler_with_three_documents_at_once", slow_spooler_with_three_documents_at_once},
        Case{"document_that_prints_after_its_deadline", document_that_prints_after_its_deadline},
        Case{"spooler_that_never_answers_with_forty_jobs", spooler_that_never_answers_with_forty_jobs},
        Case{"resolver_that_never_answers", resolver_that_never_answers, true},
        Case{"lookup_slower_than_the_open_time_limit", lookup_slower_than_the_open_time_limit, true},
        Case{"slow_lookup_then_connects_that_go_unanswered", slow_lookup_then_connects_that_go_unanswered,
             true},
        Case{"busy_scale_that_answers", busy_scale_that_answers},
        Case{"scale_whose_connects_go_unanswered", scale_whose_connects_go_unanswered}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
