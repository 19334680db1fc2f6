// The end-to-end load client. It starts the bridge (the test_bridge tool: the real server on
// its runtime) and a floor process (this program with --floor), sends the same traffic to
// both, and prints one table of figures beside their floors, also written as CSV.
//
//   ririv_load_bench [--bridge PATH] [--csv PATH] [--only status|small|large|memory|idle|start]
//   ririv_load_bench --floor      (the floor servers; see floor.hpp)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <latch>
#include <memory>
#include <optional>
#include <random>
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
#include "child.hpp"
#include "floor.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "BENCH2345";
constexpr std::size_t kSmallJob = 1024;
constexpr std::size_t kLargeJob = 2 * 1024 * 1024;
constexpr std::size_t kParallel = 16;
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
  }
  ~WsClient() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  std::string request(std::string_view text) {
    ws_.write(asio::buffer(text));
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

struct Row {
  std::string figure;
  std::string unit;
  double bridge;
  double floor;
  std::optional<double> ratio;  // how many times the floor's cost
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

std::vector<std::string> cells(const Row& row) {
  return {row.figure + " (" + row.unit + ")",
          format(row.bridge),
          format(row.floor),
          row.ratio ? fixed(*row.ratio, 2) + "x" : "-",
          row.target,
          row.met ? (*row.met ? "yes" : "NO") : "-"};
}

const std::vector<std::string> kHeader = {"figure", "bridge", "floor", "ratio", "target", "met"};

void print_table(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> lines = {kHeader};
  for (const auto& row : rows) lines.push_back(cells(row));
  std::vector<std::size_t> width(kHeader.size(), 0);
  for (const auto& line : lines)
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::cout << "|";
    for (std::size_t i = 0; i < width.size(); ++i) {
      const bool left = i == 0 || i >= 4;
      std::cout << ' ' << (left ? std::left : std::right) << std::setw(static_cast<int>(width[i]))
                << lines[n][i] << " |";
    }
    std::cout << "\n";
    if (n == 0) {
      std::cout << "|";
      for (std::size_t i = 0; i < width.size(); ++i)
        std::cout << (i == 0 || i >= 4 ? ":" : "-") << std::string(width[i], '-')
                  << (i == 0 || i >= 4 ? "-" : ":") << "|";
      std::cout << "\n";
    }
  }
}

void write_csv(const std::vector<Row>& rows, const std::string& path) {
  std::ofstream out(path);
  out << "figure,unit,bridge,floor,ratio,target,met\n";
  for (const auto& row : rows)
    out << '"' << row.figure << "\"," << row.unit << ',' << row.bridge << ',' << row.floor << ','
        << (row.ratio ? fixed(*row.ratio, 3) : "") << ",\"" << row.target << "\","
        << (row.met ? (*row.met ? "yes" : "no") : "") << "\n";
}

Row time_row(std::string figure, double bridge, double floor, double max_ratio) {
  const double ratio = bridge / floor;
  return {std::move(figure), "us", bridge, floor, ratio, "<= " + fixed(max_ratio, 1) + "x",
          ratio <= max_ratio};
}

// ---- the runs --------------------------------------------------------------------------

struct Setup {
  std::string bridge_path;
  std::string self_path;
  std::uint16_t ping = 0, echo = 0, sink = 0;

  std::unique_ptr<bench::Child> start_bridge() const {
    return std::make_unique<bench::Child>(
        std::vector<std::string>{bridge_path, "--token", std::string(kToken), "--printer", "receipt", "Sink",
                                 "127.0.0.1", std::to_string(sink)});
  }
  std::unique_ptr<bench::Child> start_floor() const {
    return std::make_unique<bench::Child>(std::vector<std::string>{self_path, "--floor"});
  }
};

std::string paired() {
  return "/?token=" + std::string(kToken);
}

std::uint16_t bridge_port(const bench::Child& bridge) {
  return bench::ports_in(bridge.first_line()).at(0);
}

void status_rows(const Setup& setup, std::uint16_t port, std::vector<Row>& rows) {
  const std::string request = R"({"type":"status"})";
  WsClient probe(port, paired());
  const std::string reply = probe.request(request);
  const std::size_t up = frame_size(request.size(), true), down = frame_size(reply.size(), false);
  auto bridge_once = [port, &request] {
    auto client = std::make_shared<WsClient>(port, paired());
    return std::function<void()>([client, &request] { client->request(request); });
  };
  auto floor_once = [&setup, up, down] {
    auto client = std::make_shared<PingPong>(setup.ping, up, down);
    return std::function<void()>([client] { client->round_trip(); });
  };
  for (const std::size_t connections : {std::size_t{1}, kParallel}) {
    const Limits limits{connections == 1 ? 5000u : 1000u, 10s};
    measure_parallel(connections, {200, 2s}, bridge_once);  // warm-up
    measure_parallel(connections, {200, 2s}, floor_once);
    const Samples bridge = measure_parallel(connections, limits, bridge_once);
    const Samples floor = measure_parallel(connections, limits, floor_once);
    const std::string on = connections == 1 ? ", 1 connection" : ", 16 connections";
    rows.push_back(time_row("status median" + on, bridge.median(), floor.median(), 2));
    rows.push_back(time_row("status p99" + on, bridge.p99(), floor.p99(), 4));
    rows.push_back({"status jobs per second" + on, "1/s", bridge.per_second(), floor.per_second(),
                    floor.per_second() / bridge.per_second(), "", std::nullopt});
  }
}

void small_print_rows(const Setup& setup, std::uint16_t port, double status_median, std::vector<Row>& rows) {
  const std::string job = print_job(kSmallJob);
  const std::vector<std::uint8_t> data(kSmallJob, 'x');
  WsClient client(port, paired());
  const Limits limits{1000, 15s};
  measure({50, 2s}, [&] { expect_ok(client.request(job)); });
  const Samples bridge = measure(limits, [&] { expect_ok(client.request(job)); });
  asio::io_context io;
  const Samples floor = measure(limits, [&] { print_directly(io, setup.sink, data); });
  const double allowed = 1.5 * floor.median() + status_median;
  rows.push_back({"1 KiB print median", "us", bridge.median(), floor.median(),
                  bridge.median() / floor.median(), "<= 1.5x + status = " + format(allowed) + " us",
                  bridge.median() <= allowed});
  rows.push_back(
      {"1 KiB print p99", "us", bridge.p99(), floor.p99(), bridge.p99() / floor.p99(), "", std::nullopt});
}

void large_print_rows(const Setup& setup, std::uint16_t port, std::vector<Row>& rows) {
  const std::string job = print_job(kLargeJob);
  const std::vector<std::uint8_t> data(kLargeJob, 'x');
  WsClient bridge_client(port, paired());
  WsClient echo_client(setup.echo, "/");
  const Limits limits{40, 30s};
  asio::io_context io;
  measure({3, 10s}, [&] { expect_ok(bridge_client.request(job)); });
  const Samples bridge = measure(limits, [&] { expect_ok(bridge_client.request(job)); });
  const Samples floor = measure(limits, [&] {
    echo_client.request(job);
    print_directly(io, setup.sink, data);
  });
  const double over = (bridge.median() - floor.median()) / 1000;
  rows.push_back({"2 MiB print median", "ms", bridge.median() / 1000, floor.median() / 1000,
                  bridge.median() / floor.median(), "<= floor + 5 ms (+" + format(over) + " ms)", over <= 5});
}

// Resident memory of a fresh process when idle, and its peak while 16 connections each send
// a 2 MiB print job at once (three rounds). The floor is the echo server given the same.
void memory_rows(const Setup& setup, std::vector<Row>& rows) {
  const std::string job = print_job(kLargeJob);
  struct Use {
    double idle_mib, extra_per_job_mib;
  };
  auto use_of = [&](const bench::Child& process, std::uint16_t port, const std::string& target) {
    std::this_thread::sleep_for(300ms);
    const double idle = static_cast<double>(process.resident_kib()) / 1024;
    measure_parallel(kParallel, {3, 60s}, [&] {
      auto client = std::make_shared<WsClient>(port, target);
      return std::function<void()>([client, &job] { expect_ok(client->request(job)); });
    });
    const double peak = static_cast<double>(process.peak_resident_kib()) / 1024;
    return Use{idle, (peak - idle) / kParallel};
  };
  const auto bridge_process = setup.start_bridge();
  const Use bridge = use_of(*bridge_process, bridge_port(*bridge_process), paired());
  const auto floor_process = setup.start_floor();
  const Use floor = use_of(*floor_process, bench::ports_in(floor_process->first_line()).at(1), "/");
  rows.push_back({"resident memory, idle", "MiB", bridge.idle_mib, floor.idle_mib,
                  bridge.idle_mib / floor.idle_mib, "", std::nullopt});
  rows.push_back({"extra resident memory per 2 MiB job in flight", "MiB", bridge.extra_per_job_mib,
                  floor.extra_per_job_mib, bridge.extra_per_job_mib / floor.extra_per_job_mib, "<= 8 MiB",
                  bridge.extra_per_job_mib <= 8});
}

// CPU time used over three seconds in which nothing happens.
double idle_cpu_ms(const bench::Child& process) {
  std::this_thread::sleep_for(500ms);
  const auto before = process.cpu_time();
  std::this_thread::sleep_for(3s);
  return std::chrono::duration<double, std::milli>(process.cpu_time() - before).count();
}

void idle_cpu_row(const bench::Child& bridge, const bench::Child& floor, std::vector<Row>& rows) {
  const double used = idle_cpu_ms(bridge), floor_used = idle_cpu_ms(floor);
  rows.push_back({"CPU time over 3 s idle", "ms", used, floor_used, std::nullopt, "0 (clock ticks of 10 ms)",
                  used == 0});
}

// From the start of the process until a connection to its port is accepted; median of ten.
double start_ms(const std::function<std::unique_ptr<bench::Child>()>& start, std::size_t port_index) {
  Samples samples;
  for (int i = 0; i < 10; ++i) {
    const auto process = start();
    const auto port = bench::ports_in(process->first_line()).at(port_index);
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    const auto give_up = Clock::now() + 5s;
    do {
      socket.close(ec);
      socket.connect(loopback(port), ec);
    } while (ec && Clock::now() < give_up);
    if (ec) throw std::runtime_error("the port never accepted: " + ec.message());
    samples.micros.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - process->started()).count());
  }
  return samples.median() / 1000;
}

void start_row(const Setup& setup, std::vector<Row>& rows) {
  const double bridge = start_ms([&] { return setup.start_bridge(); }, 0);
  const double floor = start_ms([&] { return setup.start_floor(); }, 0);
  rows.push_back({"start until the port accepts", "ms", bridge, floor, bridge / floor, "", std::nullopt});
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

int run(const std::string& bridge_path, const std::string& csv, std::string_view only) {
  ::alarm(kHardStopSeconds);
  Setup setup{bridge_path, self_path()};
  const auto floor = setup.start_floor();
  const auto ports = bench::ports_in(floor->first_line());
  setup.ping = ports.at(0);
  setup.echo = ports.at(1);
  setup.sink = ports.at(2);
  const auto bridge = setup.start_bridge();
  const auto port = bridge_port(*bridge);

  double status_median = NAN;
  const std::vector<Part> parts = {
      {"status",
       [&](auto& rows) {
         status_rows(setup, port, rows);
         status_median = rows.front().bridge;
       }},
      {"small", [&](auto& rows) { small_print_rows(setup, port, status_median, rows); }},
      {"large", [&](auto& rows) { large_print_rows(setup, port, rows); }},
      {"memory", [&](auto& rows) { memory_rows(setup, rows); }},
      {"idle", [&](auto& rows) { idle_cpu_row(*bridge, *floor, rows); }},
      {"start", [&](auto& rows) { start_row(setup, rows); }},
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
  std::string bridge = RIRIV_TEST_BRIDGE, csv = "load_results.csv";
  std::string_view only;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--bridge")
      bridge = args[i + 1];
    else if (args[i] == "--csv")
      csv = args[i + 1];
    else if (args[i] == "--only")
      only = args[i + 1];
  }
  try {
    return run(bridge, csv, only);
  } catch (const std::exception& error) {
    std::cerr << "load bench failed: " << error.what() << "\n";
    return 1;
  }
}
