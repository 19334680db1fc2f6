// Drives the real Windows program under wine over its WebSocket, as a point-of-sale page
// would: run_program.sh starts the program with a configuration that names a network
// printer, a file printer, a spooler queue, a fiscal printer and a scale on COM ports, and
// passes where the devices keep what they received.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/device/link.hpp"
#include "platform/spooler.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::text_of;

constexpr std::string_view kRefusal = "HTTP/1.1 403 Forbidden\r\n\r\nnot paired";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::uint16_t port() {
  return static_cast<std::uint16_t>(std::stoi(env("RIRIV_PORT")));
}

std::unique_ptr<test_support::WsClient> connect_paired() {
  auto client = test_support::WsClient::connect(port(), test_support::WsOptions("/?token=" + env("RIRIV_TOKEN")));
  if (!client) ADD_FAILURE() << client.error();
  return client ? std::move(*client) : nullptr;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The file's content once it holds `size` bytes; what it holds when a generous wait runs out.
std::string wait_for_bytes(const fs::path& path, std::size_t size) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string content = read_file(path);
  while (content.size() < size && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    content = read_file(path);
  }
  return content;
}

std::string print_job(const std::string& role, const std::string& base64) {
  return json{{"type", "print"}, {"role", role}, {"data", base64}}.dump();
}

TEST(Program, AnswersAStatusJob) {
  auto client = connect_paired();
  ASSERT_TRUE(client);
  const auto reply = json::parse(text_of(client->request(R"({"type":"status"})")));
  EXPECT_EQ(reply["ok"], true);
}

TEST(Program, RefusesAWrongCodeWithTheExactRefusal) {
  const auto answer = test_support::exchange_raw(port(), test_support::upgrade_request(port(), "/?token=WRONG234"));
  EXPECT_EQ(text_of(answer), kRefusal);
}

TEST(Program, PrintsOnANetworkPrinter) {
  auto client = connect_paired();
  ASSERT_TRUE(client);
  // "Kuchnia\n"
  EXPECT_EQ(text_of(client->request(print_job("kitchen", "S3VjaG5pYQo="))), R"({"attempts":1,"ok":true})");
  EXPECT_EQ(wait_for_bytes(env("RIRIV_NETWORK_SINK"), 8), "Kuchnia\n");
}

TEST(Program, AppendsToAFileWhosePathIsNotAscii) {
  const fs::path file = fs::path(u8"C:\\Łódź\\paragony.bin");
  fs::create_directories(file.parent_path());
  auto client = connect_paired();
  ASSERT_TRUE(client);
  // "Paragon\n", twice: the second job follows the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(text_of(client->request(print_job("receipt", "UGFyYWdvbgo="))), R"({"attempts":1,"ok":true})");
  }
  EXPECT_EQ(read_file(file), "Paragon\nParagon\n");
}

TEST(Program, PrintsRawBytesThroughTheSpooler) {
  auto client = connect_paired();
  ASSERT_TRUE(client);
  // ESC @, "Bar", a byte above 0x7F and a line feed: raw bytes pass the spooler unchanged.
  EXPECT_EQ(text_of(client->request(print_job("bar", "G0BCYXKlCg=="))), R"({"attempts":1,"ok":true})");
  EXPECT_EQ(wait_for_bytes(env("RIRIV_SPOOLED_SINK"), 7), std::string("\x1b@Bar\xa5\n", 7));
}

TEST(Program, RunsAFiscalReceiptOverAComPort) {
  auto client = connect_paired();
  ASSERT_TRUE(client);
  const json sale = {
      {"action", "receipt"},
      {"order_id", "W-1"},
      {"rates", {{"A", "23"}}},
      {"receipt",
       {{"lines",
         {{{"name", "Pierogi"}, {"quantity", "2"}, {"unit_price", 450}, {"gross", 900}, {"total", 900},
           {"letter", "A"}}}},
        {"total", 900},
        {"payments", {{{"form", "card"}, {"amount", 900}}}}}}};
  const std::string job = json{{"type", "fiscal"}, {"fiscal", sale}}.dump();
  const auto printed = json::parse(text_of(client->request(job)));
  ASSERT_EQ(printed["ok"], true) << printed.dump();
  // The same order again is answered from memory, not printed twice.
  const auto repeated = json::parse(text_of(client->request(job)));
  EXPECT_EQ(repeated, json({{"ok", true}, {"receipt_number", printed["receipt_number"]}, {"repeated", true}}));
}

TEST(Program, ReadsTheScaleOverAComPort) {
  auto client = connect_paired();
  ASSERT_TRUE(client);
  EXPECT_EQ(text_of(client->request(R"({"type":"scale"})")), R"({"grams":1250,"net":false,"ok":true,"stable":true})");
}

TEST(Spooler, ListsTheQueueOfTheTestSpooler) {
  EXPECT_THAT(platform::list_print_queues(), testing::Contains(env("RIRIV_QUEUE")));
}

TEST(ComPorts, ProbeFindsThePortsThatOpen) {
  const auto ports = device::list_serial_ports(1, 16);
  EXPECT_THAT(ports, testing::IsSupersetOf({"COM7", "COM8"}));
  EXPECT_THAT(ports, testing::Not(testing::Contains("COM9")));
}

}  // namespace
