// The end-to-end load client. It starts the bridge (the test_bridge tool: the real server on
// its runtime), the reference an integrator would write instead (bench/reference: Node.js and
// the ws package doing the same jobs) and a floor process (this program with --floor), sends
// the same traffic to all three in turns, and prints one table, also written as CSV. The start
// is measured for the real program with its window too, on the display in DISPLAY.
//
//   ririv_load_bench [--bridge PATH] [--program PATH] [--csv PATH]
//                    [--only status|values|small|large|memory|idle|start]
//   ririv_load_bench --floor      (the floor servers; see floor.hpp)

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/base64.hpp"
#include "bridge/message_limits.hpp"
#include "bridge/runtime.hpp"
#include "bridge/server/idle_trim.hpp"
#include "bridge/server/server.hpp"
#include "floor.hpp"
#include "support/child_process.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::ports_in;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "BENCH2345";
constexpr std::size_t kSmallJob = 1024;
constexpr std::size_t kLargeJob = 2 * 1024 * 1024;
constexpr std::size_t kParallel = 16;
constexpr std::size_t kClientWriteBuffer = 4 * 1024 * 1024;
// The whole run stops here whatever happens: a hung server must not hang the client.
constexpr unsigned kHardStopSeconds = 600;

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::address_v4::loopback(), port};
}

// ---- samples -------------------------------------------------------------------------

struct Limits {
  std::size_t count;
  Clock::duration time;
};

struct Samples {
  std::vector<double> micros;
  double seconds = 0;

  double quantile(double q) const {
    if (micros.empty()) return NAN;
    auto sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }
  double median() const { return quantile(0.5); }
  double p99() const { return quantile(0.99); }
  double per_second() const { return static_cast<double>(micros.size()) / seconds; }
};

// Runs `once` up to `limits.count` times or until `limits.time` has passed, timing each.
Samples measure(const Limits& limits, const std::function<void()>& once) {
  Samples samples;
  const auto start = Clock::now();
  const auto stop = start + limits.time;
  for (std::size_t i = 0; i < limits.count && Clock::now() < stop; ++i) {
    const auto before = Clock::now();
    once();
    samples.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  samples.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return samples;
}

// `connections` clients at once, each made by `make` on its own thread and run by `measure`
// after all are connected; the samples of all, over the time from the common start.
Samples measure_parallel(std::size_t connections, const Limits& limits,
                         const std::function<std::function<void()>()>& make) {
  std::vector<Samples> each(connections);
  std::latch ready(static_cast<std::ptrdiff_t>(connections) + 1);
  std::latch go(1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < connections; ++i)
    threads.emplace_back([&, i] {
      auto once = make();
      ready.count_down();
      go.wait();
      each[i] = measure(limits, once);
    });
  ready.arrive_and_wait();
  const auto start = Clock::now();
  go.count_down();
  for (auto& t : threads) t.join();
  Samples all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& s : each) all.micros.insert(all.micros.end(), s.micros.begin(), s.micros.end());
  return all;
}

// ---- clients ----------------------------------------------------------------------------

// A page's connection: connects, upgrades, and sends one text message per request.
class WsClient {
 public:
  WsClient(std::uint16_t port, const std::string& target) : ws_(io_) {
    ws_.next_layer().connect(loopback(port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    ws_.text(true);
    // Each job as one frame, masked and written at once as a browser sends it; the client's
    // default of 4 KiB frames would measure the client's own fragmenting.
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kClientWriteBuffer);
  }
  ~WsClient() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  void send(std::string_view text) { ws_.write(asio::buffer(text)); }

  std::string request(std::string_view text) {
    send(text);
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// The floor of a WebSocket round trip: the same bytes as whole frames on a plain connection.
class PingPong {
 public:
  PingPong(std::uint16_t port, std::size_t request, std::size_t reply)
      : socket_(io_), request_(request, 'q'), reply_(reply) {
    socket_.connect(loopback(port));
    socket_.set_option(tcp::no_delay(true));
    const std::uint32_t sizes[2] = {static_cast<std::uint32_t>(request), static_cast<std::uint32_t>(reply)};
    asio::write(socket_, asio::buffer(sizes));
  }
  void round_trip() {
    asio::write(socket_, asio::buffer(request_));
    asio::read(socket_, asio::buffer(reply_));
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::vector<char> request_;
  std::vector<char> reply_;
};

// What the bridge does with a network printer: connect, write, shut down the sending side, close.
void print_directly(asio::io_context& io, std::uint16_t port, std::span<const std::uint8_t> data) {
  tcp::socket socket(io);
  socket.connect(loopback(port));
  asio::write(socket, asio::buffer(data.data(), data.size()));
  socket.shutdown(tcp::socket::shutdown_send);
}

// The size of a frame carrying `payload` bytes; a client's frames carry a 4-byte mask.
std::size_t frame_size(std::size_t payload, bool from_client) {
  const std::size_t length = payload < 126 ? 0 : payload < 65536 ? 2 : 8;
  return 2 + length + (from_client ? 4 : 0) + payload;
}

std::string print_job(std::size_t bytes) {
  std::mt19937 generator(17811);
  std::vector<std::uint8_t> data(bytes);
  for (auto& b : data) b = static_cast<std::uint8_t>(generator());
  return R"({"type":"print","role":"receipt","data":")" + base64::encode(data) + R"("})";
}

void expect_ok(const std::string& reply) {
  if (reply.find(R"("ok":true)") == std::string::npos) throw std::runtime_error("job failed: " + reply);
}

// ---- the table -----------------------------------------------------------------------

// One figure of the bridge beside the Node.js reference and the floor; NAN where a column has
// no counterpart. The ratios are bridge / Node and bridge / floor.
struct Row {
  std::string figure;
  std::string unit;
  double bridge;
  double node;
  double floor;
  std::string target;
  std::optional<bool> met;
};

std::string fixed(double value, int digits) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(digits) << value;
  return out.str();
}

std::string format(double value) {
  if (std::isnan(value)) return "-";
  return fixed(value, std::abs(value) >= 100 ? 0 : std::abs(value) >= 10 ? 1 : 2);
}

std::string ratio(double bridge, double other) {
  if (std::isnan(bridge) || std::isnan(other) || other == 0) return "-";
  return fixed(bridge / other, 2) + "x";
}

std::vector<std::string> cells(const Row& row) {
  return {row.figure + " (" + row.unit + ")",
          format(row.bridge),
          format(row.node),
          format(row.floor),
          ratio(row.bridge, row.node),
          ratio(row.bridge, row.floor),
          row.target,
          row.met ? (*row.met ? "yes" : "NO") : "-"};
}

const std::vector<std::string> kHeader = {"figure",  "bridge",   "Node ws", "floor",
                                          "vs Node", "vs floor", "target",  "met"};

bool left_aligned(std::size_t column) {
  return column == 0 || column >= 6;
}

void print_table(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> lines = {kHeader};
  for (const auto& row : rows) lines.push_back(cells(row));
  std::vector<std::size_t> width(kHeader.size(), 0);
  for (const auto& line : lines)
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::cout << "|";
    for (std::size_t i = 0; i < width.size(); ++i) {
      std::cout << ' ' << (left_aligned(i) ? std::left : std::right) << std::setw(static_cast<int>(width[i]))
                << lines[n][i] << " |";
    }
    std::cout << "\n";
    if (n == 0) {
      std::cout << "|";
      for (std::size_t i = 0; i < width.size(); ++i)
        std::cout << (left_aligned(i) ? ":" : "-") << std::string(width[i], '-')
                  << (left_aligned(i) ? "-" : ":") << "|";
      std::cout << "\n";
    }
  }
}

void write_csv(const std::vector<Row>& rows, const std::string& path) {
  std::ofstream out(path);
  out << "figure,unit,bridge,node,floor,vs_node,vs_floor,target,met\n";
  for (const auto& row : rows)
    out << '"' << row.figure << "\"," << row.unit << ',' << row.bridge << ',' << row.node << ',' << row.floor
        << ',' << ratio(row.bridge, row.node) << ',' << ratio(row.bridge, row.floor) << ",\"" << row.target
        << "\"," << (row.met ? (*row.met ? "yes" : "no") : "") << "\n";
}

// ---- the servers -----------------------------------------------------------------------

struct Paths {
  std::string bridge;     // the test_bridge tool: the real server on its runtime
  std::string program;    // the real program with its window; empty when not built
  std::string reference;  // the Node.js reference server's script
  std::string self;       // this program, whose --floor is the floor
};

// The three servers of the traffic figures, each a process of its own, and their ports.
struct Servers {
  Paths paths;
  std::uint16_t ping = 0, echo = 0, sink = 0;

  std::vector<std::string> printer_arguments() const {
    return {"--token", std::string(kToken), "--printer",         "receipt",
            "Sink",    "127.0.0.1",         std::to_string(sink)};
  }
  std::unique_ptr<ChildProcess> start_bridge() const {
    auto argv = printer_arguments();
    argv.insert(argv.begin(), paths.bridge);
    return std::make_unique<ChildProcess>(argv);
  }
  std::unique_ptr<ChildProcess> start_node() const {
    auto argv = printer_arguments();
    argv.insert(argv.begin(), {"node", paths.reference});
    return std::make_unique<ChildProcess>(argv);
  }
  std::unique_ptr<ChildProcess> start_floor() const {
    return std::make_unique<ChildProcess>(std::vector<std::string>{paths.self, "--floor"});
  }
};

std::string paired() {
  return "/?token=" + std::string(kToken);
}

std::uint16_t first_port(const ChildProcess& child) {
  return ports_in(child.first_line()).at(0);
}

// A way to do one request against one server, made once per connection.
using Connect = std::function<std::function<void()>()>;

Connect websocket_requests(std::uint16_t port, std::string target, const std::string& request) {
  return [port, target, &request] {
    auto client = std::make_shared<WsClient>(port, target);
    return std::function<void()>([client, &request] { client->request(request); });
  };
}

// The bridge, the Node.js reference and the floor measured in turns, so that a change in the
// machine's load falls on all three alike; the samples of each are pooled.
struct Three {
  Samples bridge, node, floor;
};

void pool(Samples& into, const Samples& more) {
  into.micros.insert(into.micros.end(), more.micros.begin(), more.micros.end());
  into.seconds += more.seconds;
}

constexpr int kRounds = 5;

Three measure_three(std::size_t connections, const Limits& each_round, const Connect& bridge,
                    const Connect& node, const Connect& floor) {
  const Limits warm{std::min<std::size_t>(each_round.count, 100), 2s};
  for (const auto* connect : {&bridge, &node, &floor}) measure_parallel(connections, warm, *connect);
  Three three;
  for (int round = 0; round < kRounds; ++round) {
    pool(three.bridge, measure_parallel(connections, each_round, bridge));
    pool(three.node, measure_parallel(connections, each_round, node));
    pool(three.floor, measure_parallel(connections, each_round, floor));
  }
  return three;
}

// ---- the runs --------------------------------------------------------------------------

struct Ports {
  std::uint16_t bridge, node;
};

const std::string kStatus = R"({"type":"status"})";

void status_rows(const Servers& servers, const Ports& ports, std::vector<Row>& rows) {
  for (const std::size_t connections : {std::size_t{1}, std::size_t{16}, std::size_t{64}}) {
    // Every connection sends for the same time, however many jobs it gets through: a count per
    // connection would make jobs per second wait for the one client thread that the busy
    // machine left waiting longest.
    const Limits each_round{std::numeric_limits<std::size_t>::max(), 1500ms};
    const Three three = measure_three(
        connections, each_round, websocket_requests(ports.bridge, paired(), kStatus),
        websocket_requests(ports.node, paired(), kStatus), websocket_requests(servers.echo, "/", kStatus));
    const std::string on =
        ", " + std::to_string(connections) + (connections == 1 ? " connection" : " connections");
    Row median{"status median" + on, "us", three.bridge.median(), three.node.median(),
               three.floor.median(), "",   std::nullopt};
    if (connections == 1) {
      median.target = "<= 0.8x Node, <= 1.5x floor";
      median.met = median.bridge <= 0.8 * median.node && median.bridge <= 1.5 * median.floor;
    }
    rows.push_back(median);
    rows.push_back(
        {"status p99" + on, "us", three.bridge.p99(), three.node.p99(), three.floor.p99(), "", std::nullopt});
    Row rate{"status jobs per second" + on,
             "1/s",
             three.bridge.per_second(),
             three.node.per_second(),
             three.floor.per_second(),
             "",
             std::nullopt};
    if (connections > 1) {
      rate.target = ">= 1.5x Node";
      rate.met = rate.bridge >= 1.5 * rate.node;
    }
    rows.push_back(rate);
  }
}

// As large a message as the bridge takes, of empty objects: "[{},{},...]", about 1.4 million
// values, where a real job holds at most a few thousand.
std::string many_values_message() {
  std::string text = "[{}";
  text.reserve(limits::kMaxMessageBytes);
  while (text.size() + 4 <= limits::kMaxMessageBytes) text += ",{}";
  return text + "]";
}

// Paired connections that each send `message`, wait for the reply and send it again, from
// start() until stop(): pages that send the largest message they may, one after another.
class Senders {
 public:
  Senders(std::uint16_t port, const std::string& target, std::size_t count, const std::string& message)
      : message_(message) {
    for (std::size_t i = 0; i < count; ++i) clients_.push_back(std::make_unique<WsClient>(port, target));
  }
  ~Senders() { stop(); }
  Senders(const Senders&) = delete;
  Senders& operator=(const Senders&) = delete;

  void start() {
    stopping_ = false;
    for (auto& client : clients_)
      threads_.emplace_back([this, &client] {
        while (!stopping_) client->request(message_);
      });
  }
  void stop() {
    stopping_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  const std::string& message_;
  std::vector<std::unique_ptr<WsClient>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
};

// How often a page beside the senders asks for the status, as a page polling on a timer.
constexpr auto kPagePace = 5ms;

// One page asking for the status every kPagePace for `time`. A request counts from when it
// was due, and a reply that came late also stands for each request the page would have sent
// while it waited (answered, at best, with it): the samples fall evenly over the time, and a held
// loop weighs in them for as long as it was held.
Samples paced_status(WsClient& page, Clock::duration time) {
  Samples samples;
  const auto start = Clock::now();
  const auto end = start + time;
  for (auto due = start; due < end;) {
    std::this_thread::sleep_until(due);
    page.request(kStatus);
    const auto replied = Clock::now();
    for (; due < replied && due < end; due += kPagePace)
      samples.micros.push_back(std::chrono::duration<double, std::micro>(replied - due).count());
  }
  samples.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return samples;
}

// Senders and, right after them, one page per event loop: connections take the loops in turn,
// so one of the pages shares its loop with the first sender (on Node every page does).
struct Crowd {
  Senders senders;
  std::vector<std::unique_ptr<WsClient>> pages;
  std::vector<Samples> samples;  // per page, over all rounds

  Crowd(std::uint16_t port, const std::string& target, std::size_t senders_count, const std::string& message)
      : senders(port, target, senders_count, message) {
    for (unsigned i = 0; i < runtime::Runtime::default_loops(); ++i)
      pages.push_back(std::make_unique<WsClient>(port, target));
    samples.resize(pages.size());
  }

  void round(Clock::duration time) {
    senders.start();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pages.size(); ++i)
      threads.emplace_back([&, i] { pool(samples[i], paced_status(*pages[i], time)); });
    for (auto& t : threads) t.join();
    senders.stop();
  }

  // The page that waited longest: the one on a sender's loop.
  const Samples& worst() const {
    return *std::ranges::max_element(samples, {}, [](const Samples& s) { return s.p99(); });
  }
};

// The status of a well-behaved page while other paired connections send messages of many
// small values. The floor's senders send the same bytes to the server that answers at once.
void many_values_rows(const Servers& servers, const Ports& ports, std::vector<Row>& rows) {
  const std::string message = many_values_message();
  for (const std::size_t senders : {std::size_t{1}, std::size_t{8}}) {
    Crowd bridge(ports.bridge, paired(), senders, message);
    Crowd node(ports.node, paired(), senders, message);
    Crowd floor(servers.echo, "/", senders, message);
    for (int round = 0; round < kRounds; ++round)
      for (Crowd* crowd : {&bridge, &node, &floor}) crowd->round(2s);
    const std::string beside = " beside " + std::to_string(senders) +
                               (senders == 1 ? " sender" : " senders") + " of 4 MiB of small values";
    const auto ms = [](double micros) { return micros / 1000; };
    rows.push_back({"status median" + beside, "ms", ms(bridge.worst().median()), ms(node.worst().median()),
                    ms(floor.worst().median()), "", std::nullopt});
    rows.push_back({"status p99" + beside, "ms", ms(bridge.worst().p99()), ms(node.worst().p99()),
                    ms(floor.worst().p99()), "<= 10 ms", ms(bridge.worst().p99()) <= 10});
  }
}

Connect print_requests(std::uint16_t port, const std::string& job) {
  return [port, &job] {
    auto client = std::make_shared<WsClient>(port, paired());
    return std::function<void()>([client, &job] { expect_ok(client->request(job)); });
  };
}

// The floor of a small print: a WebSocket round trip and the printer's connect-write-close.
void small_print_rows(const Servers& servers, const Ports& ports, std::vector<Row>& rows) {
  const std::string job = print_job(kSmallJob);
  const std::vector<std::uint8_t> data(kSmallJob, 'x');
  const Connect floor = [&servers, &data, &job] {
    auto client = std::make_shared<WsClient>(servers.echo, "/");
    auto io = std::make_shared<asio::io_context>();
    return std::function<void()>([client, io, &servers, &data, &job] {
      client->request(job);
      print_directly(*io, servers.sink, data);
    });
  };
  const Three three =
      measure_three(1, {200, 4s}, print_requests(ports.bridge, job), print_requests(ports.node, job), floor);
  rows.push_back({"1 KiB print median", "us", three.bridge.median(), three.node.median(),
                  three.floor.median(), "<= 0.8x Node", three.bridge.median() <= 0.8 * three.node.median()});
  rows.push_back(
      {"1 KiB print p99", "us", three.bridge.p99(), three.node.p99(), three.floor.p99(), "", std::nullopt});
}

// The floor of a large print is plain TCP: the job's frame and the reply's as a ping-pong of
// their sizes, and the printer's connect-write-close of the decoded bytes.
void large_print_rows(const Servers& servers, const Ports& ports, std::vector<Row>& rows) {
  const std::string job = print_job(kLargeJob);
  const std::vector<std::uint8_t> data(kLargeJob, 'x');
  const std::size_t up = frame_size(job.size(), true), down = frame_size(bench::kPrintReply.size(), false);
  const Connect floor = [&servers, &data, up, down] {
    auto client = std::make_shared<PingPong>(servers.ping, up, down);
    auto io = std::make_shared<asio::io_context>();
    return std::function<void()>([client, io, &servers, &data] {
      client->round_trip();
      print_directly(*io, servers.sink, data);
    });
  };
  const Three three =
      measure_three(1, {8, 10s}, print_requests(ports.bridge, job), print_requests(ports.node, job), floor);
  const auto ms = [](const Samples& s) { return s.median() / 1000; };
  rows.push_back({"2 MiB print median", "ms", ms(three.bridge), ms(three.node), ms(three.floor),
                  "<= 2x floor", three.bridge.median() <= 2 * three.floor.median()});
}

// Resident memory of a fresh process when idle, and its peak while 16 connections each send
// a 2 MiB print job at once (three rounds). The floor is the echo server given the same.
void memory_rows(const Servers& servers, std::vector<Row>& rows) {
  const std::string job = print_job(kLargeJob);
  struct Use {
    double idle_mib, extra_per_job_mib;
  };
  auto use_of = [&](const ChildProcess& process, std::uint16_t port, const std::string& target) {
    std::this_thread::sleep_for(300ms);
    const double idle = static_cast<double>(process.resident_bytes()) / (1024 * 1024);
    measure_parallel(kParallel, {3, 60s}, [&] {
      auto client = std::make_shared<WsClient>(port, target);
      return std::function<void()>([client, &job] { expect_ok(client->request(job)); });
    });
    const double peak = static_cast<double>(process.peak_resident_bytes()) / (1024 * 1024);
    return Use{idle, (peak - idle) / kParallel};
  };
  const auto bridge_process = servers.start_bridge();
  const Use bridge = use_of(*bridge_process, first_port(*bridge_process), paired());
  const auto node_process = servers.start_node();
  const Use node = use_of(*node_process, first_port(*node_process), paired());
  const auto floor_process = servers.start_floor();
  const Use floor = use_of(*floor_process, ports_in(floor_process->first_line()).at(1), "/");
  rows.push_back(
      {"resident memory, idle", "MiB", bridge.idle_mib, node.idle_mib, floor.idle_mib, "", std::nullopt});
  rows.push_back({"extra resident memory per 2 MiB job in flight", "MiB", bridge.extra_per_job_mib,
                  node.extra_per_job_mib, floor.extra_per_job_mib, "<= 8 MiB",
                  bridge.extra_per_job_mib <= 8});
}

// Resident memory that a print waiting for its printer's turn adds: pages send 1 MiB prints to
// a path printer that takes no bytes (a pipe nobody reads) behind one that holds it. The
// bridge's own figure: the reference and the floor have no such printer.
void queued_print_row(const Servers& servers, std::vector<Row>& rows) {
  constexpr std::size_t kQueued = 32;
  char folder[] = "/tmp/ririv-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("no temporary folder");
  const std::string pipe = std::string(folder) + "/printer";
  if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + pipe);
  const std::string job = print_job(1024 * 1024);
  double per_print = NAN;
  {
    ChildProcess bridge(
        {servers.paths.bridge, "--token", std::string(kToken), "--path-printer", "receipt", "Stuck", pipe});
    const std::uint16_t port = first_port(bridge);
    std::vector<std::unique_ptr<WsClient>> pages;
    const auto send = [&] {
      pages.push_back(std::make_unique<WsClient>(port, paired()));
      pages.back()->send(job);
    };
    send();  // holds the printer, its open waiting for a reader
    std::this_thread::sleep_for(1s);
    const auto before = static_cast<double>(bridge.resident_bytes());
    for (std::size_t i = 0; i < kQueued; ++i) send();
    std::this_thread::sleep_for(2s);
    per_print = (static_cast<double>(bridge.resident_bytes()) - before) / kQueued / (1024 * 1024);
    // A reader lets the printer go, so that the bridge's worker ends with it.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    pages.clear();
    if (reader >= 0) ::close(reader);
  }
  std::filesystem::remove_all(folder);
  rows.push_back(
      {"extra resident memory per queued 1 MiB print", "MiB", per_print, NAN, NAN, "", std::nullopt});
}

// Waited after a burst before the memory is read again: the bridge's idle pause and a second
// for the heap trim that follows it.
constexpr auto kAfterIdlePause = server::kIdleBeforeTrim + 1s;

struct AfterBurst {
  double right_after_mib, after_pause_mib;
};

// Resident memory of a process right after `connections` connections have each sent `message`
// at once and had their replies, and again kAfterIdlePause later.
AfterBurst after_burst(const ChildProcess& process, std::uint16_t port, const std::string& target,
                       std::size_t connections, const std::string& message) {
  measure_parallel(connections, {1, 60s}, [&] {
    auto client = std::make_shared<WsClient>(port, target);
    return std::function<void()>([client, &message] { client->request(message); });
  });
  const double right_after = static_cast<double>(process.resident_bytes()) / (1024 * 1024);
  std::this_thread::sleep_for(kAfterIdlePause);
  return {right_after, static_cast<double>(process.resident_bytes()) / (1024 * 1024)};
}

// What a burst leaves behind, each burst on fresh processes: large messages of many small values
// (which the bridge refuses), large prints, and many connections.
void burst_rows(const Servers& servers, std::vector<Row>& rows) {
  struct Burst {
    std::string name;
    std::size_t connections;
    std::string message;
  };
  const std::vector<Burst> bursts = {{"8 x 4 MiB messages of small values at once", 8, many_values_message()},
                                     {"16 x 2 MiB prints at once", kParallel, print_job(kLargeJob)},
                                     {"500 connections at once, a status job each", 500, kStatus}};
  const std::string later = fixed(std::chrono::duration<double>(kAfterIdlePause).count(), 0) + " s after ";
  for (const auto& burst : bursts) {
    const auto bridge_process = servers.start_bridge();
    const AfterBurst bridge =
        after_burst(*bridge_process, first_port(*bridge_process), paired(), burst.connections, burst.message);
    const auto node_process = servers.start_node();
    const AfterBurst node =
        after_burst(*node_process, first_port(*node_process), paired(), burst.connections, burst.message);
    const auto floor_process = servers.start_floor();
    const AfterBurst floor = after_burst(*floor_process, ports_in(floor_process->first_line()).at(1), "/",
                                         burst.connections, burst.message);
    rows.push_back({"resident memory right after " + burst.name, "MiB", bridge.right_after_mib,
                    node.right_after_mib, floor.right_after_mib, "", std::nullopt});
    rows.push_back({"resident memory " + later + burst.name, "MiB", bridge.after_pause_mib,
                    node.after_pause_mib, floor.after_pause_mib, "", std::nullopt});
  }
}

// CPU time used over three seconds in which nothing happens.
double idle_cpu_ms(const ChildProcess& process) {
  std::this_thread::sleep_for(500ms);
  const auto before = process.cpu_time();
  std::this_thread::sleep_for(3s);
  return std::chrono::duration<double, std::milli>(process.cpu_time() - before).count();
}

void idle_cpu_row(const ChildProcess& bridge, const ChildProcess& node, const ChildProcess& floor,
                  std::vector<Row>& rows) {
  const double used = idle_cpu_ms(bridge), node_used = idle_cpu_ms(node), floor_used = idle_cpu_ms(floor);
  rows.push_back(
      {"CPU time over 3 s idle", "ms", used, node_used, floor_used, "0 (clock ticks of 10 ms)", used == 0});
}

// Connects until the port accepts; the time since the process was started.
double until_accepting_ms(const ChildProcess& process, std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  const auto give_up = Clock::now() + 30s;
  do {
    socket.close(ec);
    socket.connect(loopback(port), ec);
  } while (ec && Clock::now() < give_up);
  if (ec) throw std::runtime_error("the port never accepted: " + ec.message());
  return std::chrono::duration<double, std::milli>(Clock::now() - process.started()).count();
}

// The median of ten starts; `start` gives the process and the port it will listen on.
using Start = std::function<std::pair<std::unique_ptr<ChildProcess>, std::uint16_t>()>;

double start_ms(const Start& start) {
  Samples samples;
  for (int i = 0; i < 10; ++i) {
    const auto [process, port] = start();
    samples.micros.push_back(until_accepting_ms(*process, port));
  }
  return samples.median();
}

Start listed_port(std::function<std::unique_ptr<ChildProcess>()> start) {
  return [start] {
    auto process = start();
    const auto port = first_port(*process);
    return std::pair{std::move(process), port};
  };
}

// A port that was free a moment ago, for the real program's configuration file: the program
// cannot be asked to pick one and tell it.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// The real program as a shop starts it: its window on the display, its configuration file
// read from a home folder of its own.
class ProgramStarts {
 public:
  explicit ProgramStarts(std::string program) : program_(std::move(program)) {
    char pattern[] = "/tmp/ririv-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a home folder");
    home_ = pattern;
  }
  ~ProgramStarts() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  ProgramStarts(const ProgramStarts&) = delete;
  ProgramStarts& operator=(const ProgramStarts&) = delete;

  std::pair<std::unique_ptr<ChildProcess>, std::uint16_t> operator()() const {
    const auto folder = home_ / ".config" / "com.rorirevi.ririvuvezuz";
    std::filesystem::create_directories(folder);
    const std::uint16_t port = free_port();
    std::ofstream(folder / "ririv-uvezuz.json")
        << R"({"token": ")" << kToken << R"(", "port": )" << port
        << R"(, "allowed_origins": [], "printers": [], "fiscal": null, "scale": null})";
    ChildOptions options;
    options.environment = {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                           "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                           "XDG_DATA_HOME=" + (home_ / ".local/share").string()};
    options.first_line = false;
    options.stop_signal = SIGTERM;
    return {std::make_unique<ChildProcess>(std::vector<std::string>{program_}, options), port};
  }

 private:
  std::string program_;
  std::filesystem::path home_;
};

void start_rows(const Servers& servers, std::vector<Row>& rows) {
  const double node = start_ms(listed_port([&] { return servers.start_node(); }));
  const double floor = start_ms(listed_port([&] { return servers.start_floor(); }));
  double program = NAN;
  if (!servers.paths.program.empty() && std::getenv("DISPLAY")) {
    const ProgramStarts starts(servers.paths.program);
    program = start_ms(std::ref(starts));
  } else {
    std::cerr << "the program with its window is not measured: no window build or no DISPLAY\n";
  }
  rows.push_back({"start until the port accepts, program with its window", "ms", program, node, floor,
                  "<= Node", std::isnan(program) ? std::nullopt : std::optional<bool>(program <= node)});
  const double bridge = start_ms(listed_port([&] { return servers.start_bridge(); }));
  rows.push_back({"start until the port accepts, server alone", "ms", bridge, node, floor, "", std::nullopt});
}

std::string self_path() {
  std::vector<char> path(4096);
  const auto n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program");
  return std::string(path.data(), static_cast<std::size_t>(n));
}

// One part of the run: its name (for --only) and what it measures.
struct Part {
  std::string_view name;
  std::function<void(std::vector<Row>&)> measure;
};

int run(const Paths& paths, const std::string& csv, std::string_view only) {
  ::alarm(kHardStopSeconds);
  Servers servers{paths};
  const auto floor = servers.start_floor();
  const auto floor_ports = ports_in(floor->first_line());
  servers.ping = floor_ports.at(0);
  servers.echo = floor_ports.at(1);
  servers.sink = floor_ports.at(2);
  const auto bridge = servers.start_bridge();
  const auto node = servers.start_node();
  const Ports ports{first_port(*bridge), first_port(*node)};

  const std::vector<Part> parts = {
      {"status", [&](auto& rows) { status_rows(servers, ports, rows); }},
      {"values", [&](auto& rows) { many_values_rows(servers, ports, rows); }},
      {"small", [&](auto& rows) { small_print_rows(servers, ports, rows); }},
      {"large", [&](auto& rows) { large_print_rows(servers, ports, rows); }},
      {"memory",
       [&](auto& rows) {
         memory_rows(servers, rows);
         queued_print_row(servers, rows);
         burst_rows(servers, rows);
       }},
      {"idle", [&](auto& rows) { idle_cpu_row(*bridge, *node, *floor, rows); }},
      {"start", [&](auto& rows) { start_rows(servers, rows); }},
  };
  std::vector<Row> rows;
  for (const auto& part : parts) {
    if (!only.empty() && only != part.name) continue;
    std::cerr << "measuring: " << part.name << "\n";
    part.measure(rows);
  }
  print_table(rows);
  write_csv(rows, csv);
  std::cout << "\nwritten to " << csv << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--floor") return bench::run_floor();
  Paths paths{RIRIV_TEST_BRIDGE, RIRIV_PROGRAM, RIRIV_REFERENCE, ""};
  std::string csv = "load_results.csv";
  std::string_view only;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--bridge")
      paths.bridge = args[i + 1];
    else if (args[i] == "--program")
      paths.program = args[i + 1];
    else if (args[i] == "--csv")
      csv = args[i + 1];
    else if (args[i] == "--only")
      only = args[i + 1];
  }
  try {
    paths.self = self_path();
    return run(paths, csv, only);
  } catch (const std::exception& error) {
    std::cerr << "load bench failed: " << error.what() << "\n";
    return 1;
  }
}
