// Printing to real endpoints on this machine: the simulated network printer, files, and a
// private cupsd whose raw queue sends to the simulated printer.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "bridge/printer.hpp"
#include "sim/tcp_printer.hpp"
#include "support/cupsd.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using sim::TcpPrinter;

// Each byte is i·31 + i/256, cut to 8 bits. The i/256 term makes each 256-byte block differ from
// the last, so dropped, repeated or swapped chunks are caught. For example, byte 1 is 31 and byte
// 257 is (7967 + 1) mod 256 = 32.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  return data;
}

// Wraps an error code in the same Result type `print` returns, so the two compare directly.
Result<std::uint32_t> failed(const char* code) {
  return fail(code);
}

// Builds a printer configuration for the given target and runs the print job to completion on the
// test's thread. Successful jobs in these tests compare equal to 1.
Result<std::uint32_t> print(const config::PrinterKind& kind, const std::vector<std::uint8_t>& data,
                            const printer::Delays& delays = {}, const printer::Timeouts& timeouts = {}) {
  const config::PrinterConfig target{"receipt", "test", kind};
  return test_support::run_task(printer::run_print_job(target, printer::job_data(data), delays, timeouts));
}

config::Network at(const TcpPrinter& sink) {
  return {"127.0.0.1", sink.port()};
}

// --- network ---

TEST(NetworkPrinter, ReceivesEveryByteThenTheEndOfTheJob) {
  TcpPrinter sink;
  const auto data = pattern(300'000);

  EXPECT_EQ(print(at(sink), data), 1u);

  // `wait_closed(1)` blocks until one connection has closed, so all bytes and the end of the job
  // have arrived before they are compared.
  const auto connections = sink.wait_closed(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].bytes, data);
  EXPECT_TRUE(connections[0].ended);
}

// True when the hosts file names "localhost", so looking it up asks no name server.
bool localhost_in_hosts_file() {
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    // Text after '#' is dropped. The first field is the address; every later field is a host name.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address, name;
    for (fields >> address; fields >> name;)
      if (name == "localhost") return true;
  }
  return false;
}

TEST(NetworkPrinter, LooksUpHostNames) {
  // Skips instead of failing where resolving "localhost" could depend on a name server.
  if (!localhost_in_hosts_file()) GTEST_SKIP() << "no localhost in /etc/hosts";
  TcpPrinter sink;
  const auto data = pattern(1000);

  EXPECT_EQ(print(config::Network{"localhost", sink.port()}, data), 1u);

  const auto connections = sink.wait_closed(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].bytes, data);
}

struct NetworkFault {
  const char* name;
  TcpPrinter::Listener listener;
  TcpPrinter::Step step;
  // Per-case timeouts are kept short so that the stalled and unanswered cases end quickly.
  printer::Timeouts timeouts;
  const char* expected;

  // Gives gtest the case name instead of a byte dump of the struct.
  friend void PrintTo(const NetworkFault& c, std::ostream* out) { *out << c.name; }
};

class NetworkFaults : public testing::TestWithParam<NetworkFault> {};

TEST_P(NetworkFaults, EveryAttemptFailsWithItsCode) {
  const auto& c = GetParam();
  TcpPrinter sink({.listener = c.listener, .script = {c.step}});
  // Static, so the stalling job is built once and shared by all parameters.
  static const auto data = sim::job_that_stalls();

  // Short delays keep the repeated attempts quick. The result must carry the case's code, not a
  // generic failure.
  EXPECT_EQ(print(at(sink), data, {1ms, 1ms}, c.timeouts), failed(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NetworkFaults,
    testing::Values(
        NetworkFault{"refused", TcpPrinter::Listener::Refusing, {}, {}, "printer_offline"},
        NetworkFault{"unanswered", TcpPrinter::Listener::Silent, {}, {.connect = 300ms}, "printer_timeout"},
        NetworkFault{"stalled",
                     TcpPrinter::Listener::Accepting,
                     {TcpPrinter::Mode::Stall},
                     {.write = 300ms},
                     "printer_timeout"},
        NetworkFault{"reset",
                     TcpPrinter::Listener::Accepting,
                     {TcpPrinter::Mode::Reset, 1000},
                     {},
                     "printer_offline"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- path ---

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes, for exact comparison including the escape byte.
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::vector<std::uint8_t> kReceipt = {'\x1b', '@', 'o', 'k', '\n'};

TEST(PathPrinter, AppendsAfterWhatTheFileHolds) {
  test_support::TempDir dir;
  // Seeds the file so the test can show the job appends instead of truncating.
  std::ofstream(dir / "lp") << "before";

  EXPECT_EQ(print(config::Path{(dir / "lp").string()}, kReceipt), 1u);

  EXPECT_EQ(read_file(dir / "lp"), "before\x1b@ok\n");
}

TEST(PathPrinter, CreatesAMissingFile) {
  test_support::TempDir dir;

  EXPECT_EQ(print(config::Path{(dir / "new").string()}, kReceipt), 1u);

  EXPECT_EQ(read_file(dir / "new"), "\x1b@ok\n");
}

TEST(PathPrinter, UnusablePathsAreOffline) {
  test_support::TempDir dir;
  // A file under a missing directory, an empty path, and a directory itself each fail as offline.
  for (const auto& path : {(dir / "missing" / "lp").string(), std::string(), dir.path().string()})
    EXPECT_EQ(print(config::Path{path}, kReceipt), failed("printer_offline")) << path;
}

// A pipe whose reader goes away while a job is written to it: the job is offline, and the
// program lives on (the write would otherwise end it with SIGPIPE).
TEST(PathPrinter, APipeWhoseReaderLeavesIsOffline) {
  test_support::TempDir dir;
  const auto fifo = dir / "lp";
  // A named pipe stands in for a device file whose reader can disappear.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first, so that the job's open does not wait for a reader.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // More than the pipe holds: the job is still writing when the reader leaves.
  const std::vector<std::uint8_t> large(1 << 20, 'x');
  std::thread leaving([&] {
    int buffered = 0;
    // Waits until the job's first bytes are buffered, so the reader leaves only after the job has
    // started writing.
    while (buffered == 0) {
      ::ioctl(reader, FIONREAD, &buffered);
      std::this_thread::sleep_for(1ms);
    }
    ::close(reader);
  });
  // After the reader closes, the job's next write hits a pipe with no reader; the job must report
  // offline.
  EXPECT_EQ(print(config::Path{fifo.string()}, large), failed("printer_offline"));
  leaving.join();
}

// --- spooler ---

// Points this process's print clients at a server for the length of one test. libcups keeps
// the server per thread; the test's own thread is told to read it again.
class SpoolerAt {
 public:
  explicit SpoolerAt(const std::string& server) {
    // The last argument 1 overwrites any server already in the environment.
    setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(nullptr);
  }
  // Only the environment variable is cleared on exit.
  ~SpoolerAt() { unsetenv("CUPS_SERVER"); }
};

std::string loopback(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Connections are accepted in the order they were made: once a connection made now has been
// accepted, every earlier one has been too.
std::size_t connections_made_before_now(const TcpPrinter& sink) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket marker(io);
  marker.connect({boost::asio::ip::address_v4::loopback(), sink.port()});
  const std::vector<std::uint8_t> mark = {'m', 'a', 'r', 'k'};
  boost::asio::write(marker, boost::asio::buffer(mark));
  marker.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  const auto seen = sink.wait_until([&](const auto& all) {
    return std::any_of(all.begin(), all.end(), [&](const auto& c) { return c.closed && c.bytes == mark; });
  });
  return seen.size() - 1;
}

struct QueueCase {
  const char* name;
  std::string queue;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
  *os << c.name;
}

class BadQueueNames : public testing::TestWithParam<QueueCase> {};

TEST_P(BadQueueNames, NeverReachTheSpooler) {
  TcpPrinter spooler;
  SpoolerAt where(loopback(spooler.port()));

  // The name must be rejected with `bad_printer_name` before any connection is made.
  EXPECT_EQ(print(config::System{GetParam().queue}, kReceipt, {1ms}), failed("bad_printer_name"));

  // Zero earlier connections shows the bad name never reached the spooler.
  EXPECT_EQ(connections_made_before_now(spooler), 0u);
}

INSTANTIATE_TEST_SUITE_P(Names, BadQueueNames,
                         testing::Values(QueueCase{"empty", ""}, QueueCase{"spaces", "  "},
                                         QueueCase{"nul_inside", std::string("a\0b", 3)},
                                         QueueCase{"nul_alone", std::string("\0", 1)},
                                         QueueCase{"unicode_white_space", "\t\xC2\xA0\xE3\x80\x80\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpoolerPrinter, UsableNameIsHandedToTheSpooler) {
  // The spooler resets each connection at once; reaching it is all this test needs.
  TcpPrinter spooler({.script = {{TcpPrinter::Mode::Reset, 0}}});
  SpoolerAt where(loopback(spooler.port()));

  // A name with a leading space still counts as usable, so the job reaches the spooler and then
  // fails offline.
  EXPECT_EQ(print(config::System{" q"}, kReceipt), failed("printer_offline"));

  EXPECT_GE(spooler.wait_accepted(1).size(), 1u);
}

TEST(SpoolerPrinter, DocumentOverItsDeadlineTimesOut) {
  // The spooler accepts and then stalls, so only the 300ms spooler timeout can end the job.
  TcpPrinter spooler({.script = {{TcpPrinter::Mode::Stall}}});
  SpoolerAt where(loopback(spooler.port()));

  EXPECT_EQ(print(config::System{"q"}, kReceipt, {}, {.spooler = 300ms}), failed("printer_timeout"));
}

TEST(SpoolerPrinter, NoQueuesWithoutAServer) {
  // A refusing listener means no server answers at all.
  TcpPrinter nothing({.listener = TcpPrinter::Listener::Refusing});
  SpoolerAt where(loopback(nothing.port()));

  EXPECT_THAT(printer::list_system_printers(), testing::IsEmpty());
  EXPECT_EQ(print(config::System{"q"}, kReceipt), failed("printer_offline"));
}

class Cups : public testing::Test {
 protected:
  TcpPrinter printer_;
  // Declared before `where_`, which reads its address. Members are initialized in declaration
  // order, so moving it would read from an unstarted server.
  test_support::Cupsd cupsd_;
  SpoolerAt where_{cupsd_.server()};

  // Adds a raw queue named "till" whose device sends to `printer_`.
  void SetUp() override { cupsd_.add_raw_queue("till", printer_.port()); }
};

TEST_F(Cups, RawQueueDeliversTheBytesUnchanged) {
  // Several writes of the largest size and a short one.
  const auto data = pattern(3 * 65'536 + 1234);

  // 3 × 65,536 + 1,234 = 197,842 bytes of the non-repeating pattern.
  EXPECT_EQ(print(config::System{"till"}, data), 1u);

  const auto connections = printer_.wait_closed(1);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].bytes, data);
}

TEST_F(Cups, ListsTheQueues) {
  EXPECT_THAT(printer::list_system_printers(), testing::ElementsAre("till"));
}

// The spooler takes no empty document; the job must neither fail nor stay behind in the queue.
TEST_F(Cups, EmptyJobSucceedsAndLeavesNoJobBehind) {
  // An empty job still reports success.
  EXPECT_EQ(print(config::System{"till"}, {}), 1u);

  cups_job_t* jobs = nullptr;
  // Counts jobs still active on "till"; any left would mean the empty job stuck in the queue.
  const int waiting = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "till", 0, CUPS_WHICHJOBS_ACTIVE);
  // The jobs are freed before the assertion, which uses only the saved count.
  cupsFreeJobs(waiting, jobs);
  EXPECT_EQ(waiting, 0) << cupsLastErrorString();
}

TEST_F(Cups, UnknownQueueIsOffline) {
  // No queue named "kitchen" exists on this server, so the job is offline.
  EXPECT_EQ(print(config::System{"kitchen"}, kReceipt), failed("printer_offline"));
}

}  // namespace
