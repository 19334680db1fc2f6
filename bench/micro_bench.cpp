// Micro-benchmarks of the work one job does inside the bridge, without the network.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/base64.hpp"
#include "bridge/config.hpp"
#include "bridge/device/link.hpp"
#include "bridge/fiscal/posnet_frame.hpp"
#include "bridge/message_limits.hpp"
#include "bridge/server/jobs.hpp"

namespace {

constexpr std::size_t kJobBytes = 2 * 1024 * 1024;

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::mt19937 generator(17811);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

void base64_decode(benchmark::State& state) {
  const std::string text = base64::encode(random_bytes(kJobBytes));
  for (auto _ : state) {
    auto bytes = base64::decode(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(base64_decode)->Unit(benchmark::kMicrosecond);

void base64_encode(benchmark::State& state) {
  const auto bytes = random_bytes(kJobBytes);
  for (auto _ : state) {
    auto text = base64::encode(bytes);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(base64_encode)->Unit(benchmark::kMicrosecond);

// A "print" job message carrying 2 MiB, as the page sends it.
void read_print_job(benchmark::State& state) {
  const std::string text =
      R"({"type":"print","role":"receipt","data":")" + base64::encode(random_bytes(kJobBytes)) + R"("})";
  for (auto _ : state) {
    auto job = server::read_job(text);
    benchmark::DoNotOptimize(job);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_print_job)->Unit(benchmark::kMicrosecond);

void read_status_job(benchmark::State& state) {
  const std::string text = R"({"type":"status"})";
  for (auto _ : state) {
    auto job = server::read_job(text);
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(read_status_job);

// Messages of as many JSON values as a job may hold, and of far more: reading one holds the
// connection's loop. Members with keys cost the most a value (each is placed in a sorted map);
// a 4 MiB array of empty objects, about 1.4 million values, is refused at the bound.
std::string status_with_members(std::size_t members) {
  std::string text = R"({"type":"status","x":{)";
  for (std::size_t i = 0; i < members; ++i) text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
  return text + "}}";
}

std::string empty_objects(std::size_t bytes) {
  std::string text = "[{}";
  while (text.size() + 4 <= bytes) text += ",{}";
  return text + "]";
}

void read_job_of_many_values(benchmark::State& state, const std::string& text, bool read) {
  for (auto _ : state) {
    auto job = server::read_job(text);
    if (job.has_value() != read) state.SkipWithError("the job was not read as expected");
    benchmark::DoNotOptimize(job);
  }
}
// The object, its "type", "x" and its members.
BENCHMARK_CAPTURE(read_job_of_many_values, members_at_the_bound,
                  status_with_members(limits::kMaxJobValues - 3), true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_job_of_many_values, four_mebibytes_of_empty_objects, empty_objects(4 * 1024 * 1024),
                  false)
    ->Unit(benchmark::kMillisecond);

// Twenty printers of every kind, a fiscal printer, a scale and a few allowed sites.
config::BridgeConfig twenty_printers() {
  auto config = config::BridgeConfig::make_default();
  config.allowed_origins = {"https://till.example.com", "http://127.0.0.1:8080"};
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    config::PrinterKind kind;
    if (i % 3 == 0) kind = config::Network{"192.168.1." + n, 9100};
    if (i % 3 == 1) kind = config::Path{"/dev/usb/lp" + n};
    if (i % 3 == 2) kind = config::System{"Kitchen_" + n};
    config.printers.push_back({i % 2 ? "kitchen" : "receipt", "Printer " + n, kind});
  }
  config.fiscal = config::FiscalConfig{"posnet", "Till 1", config::FiscalSerial{"COM1", 9600}};
  config.scale =
      config::ScaleConfig{.name = "Deli", .request = "W\r", .link = config::Network{"192.168.1.50", 4001}};
  return config;
}

void parse_config(benchmark::State& state) {
  const std::string text = config::write_config(twenty_printers());
  for (auto _ : state) {
    auto config = config::parse_config(text);
    if (!config) state.SkipWithError(config.error().c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_config)->Unit(benchmark::kMicrosecond);

void write_config(benchmark::State& state) {
  const auto config = twenty_printers();
  for (auto _ : state) {
    auto text = config::write_config(config);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(write_config)->Unit(benchmark::kMicrosecond);

// A frame at the end of a buffer of noise, as a device that chatters before it answers.
std::vector<std::uint8_t> after_noise(std::string_view frame, std::size_t noise) {
  std::vector<std::uint8_t> buffer(noise, 'x');
  buffer.insert(buffer.end(), frame.begin(), frame.end());
  return buffer;
}

void scan_frame(benchmark::State& state, device::FrameKind kind, std::string_view frame) {
  const auto buffer = after_noise(frame, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto scan = device::scan_frame(buffer, kind);
    benchmark::DoNotOptimize(scan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK_CAPTURE(scan_frame, stx_etx, device::FrameKind::StxEtx, "\x02sdev\t0\tD12\x03")->Arg(0)->Arg(2000);
BENCHMARK_CAPTURE(scan_frame, xml_packet, device::FrameKind::XmlPacket,
                  "<packet crc=\"1\"><info state=\"ok\"/></packet>")
    ->Arg(0)
    ->Arg(2000);
BENCHMARK_CAPTURE(scan_frame, text_line, device::FrameKind::TextLine, "ST,GS,+  1.250kg\r\n")
    ->Arg(0)
    ->Arg(2000);

// One receipt line, the request a fiscal receipt sends most often.
const posnet::Fields kReceiptLine = {
    {"na", "Bulka kajzerka 60 g"}, {"vt", "0"}, {"pr", "120"}, {"il", "3"}, {"wa", "360"}};

void posnet_build_frame(benchmark::State& state) {
  for (auto _ : state) {
    auto frame = posnet::build_frame("trline", kReceiptLine, std::uint16_t{17});
    if (!frame) state.SkipWithError("the line does not frame");
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(posnet_build_frame);

void posnet_parse_frame(benchmark::State& state) {
  const auto frame = posnet::build_frame("trline", kReceiptLine, std::uint16_t{17});
  for (auto _ : state) {
    auto parsed = posnet::parse_frame(*frame);
    if (!parsed) state.SkipWithError("the frame does not parse");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(posnet_parse_frame);

}  // namespace

BENCHMARK_MAIN();
