// Print jobs from a page to simulated network printers through the real server: the data
// rules, the choice of printer, the replies and the journal.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/base64.hpp"
#include "sim/tcp_printer.hpp"
#include "support/bridge_server.hpp"

namespace {

using test_support::text_of;

using test_support::BridgeServer;

constexpr std::string_view kBadJob = R"({"error":"bad_job","ok":false})";
constexpr std::string_view kPrinted = R"({"attempts":1,"ok":true})";

// Retries without the server's real pauses; the schedule itself is the printer module's.
const printer::Delays kShortDelays = {std::chrono::milliseconds(10), std::chrono::milliseconds(10)};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

std::string print_message(std::string_view role, const std::vector<std::uint8_t>& bytes) {
  return nlohmann::json{{"type", "print"}, {"role", role}, {"data", base64::encode(bytes)}}.dump();
}

config::PrinterConfig network_printer(std::string role, std::string name, std::uint16_t port) {
  return {std::move(role), std::move(name), config::Network{"127.0.0.1", port}};
}

config::BridgeConfig with_printers(std::vector<config::PrinterConfig> printers) {
  config::BridgeConfig config;
  config.token = "ABCDJK23";
  config.printers = std::move(printers);
  return config;
}

// ---- Which printer prints ----------------------------------------------------------------

struct ChoiceCase {
  std::string name;
  std::vector<std::string> roles;  // configured printers, in order, each on its own simulator
  std::optional<std::string> job_role;
  std::size_t printed_on;  // index into `roles`
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) {
  return out << c.name;
}

class PrinterChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PrinterChoiceTest, PrintsOnThePrinterOfTheRoleOrTheReceiptPrinter) {
  const ChoiceCase& c = GetParam();
  std::vector<std::unique_ptr<sim::TcpPrinter>> printers;
  std::vector<config::PrinterConfig> configured;
  for (std::size_t i = 0; i < c.roles.size(); ++i) {
    printers.push_back(std::make_unique<sim::TcpPrinter>());
    configured.push_back(
        network_printer(c.roles[i], "Printer " + std::to_string(i), printers.back()->port()));
  }
  BridgeServer server(with_printers(configured), kShortDelays);
  auto client = server.connect_paired();

  nlohmann::json job = {{"type", "print"}, {"data", "Gw=="}};  // one ESC byte
  if (c.job_role) job["role"] = *c.job_role;
  EXPECT_EQ(text_of(client->request(job.dump())), kPrinted);

  const auto received = printers[c.printed_on]->wait_closed(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, std::vector<std::uint8_t>{0x1B});
  for (std::size_t i = 0; i < printers.size(); ++i) {
    if (i == c.printed_on) continue;
    EXPECT_TRUE(printers[i]->connections().empty()) << "printer " << i;
  }

  const auto records = server::JobLog::snapshot(server.job_log());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].role, c.job_role.value_or(""));
  EXPECT_EQ(records[0].printer, "Printer " + std::to_string(c.printed_on));
  EXPECT_EQ(records[0].bytes, 1u);
  EXPECT_TRUE(records[0].ok);
  EXPECT_EQ(records[0].attempts, 1u);
  EXPECT_EQ(records[0].error, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, PrinterChoiceTest,
    ::testing::Values(ChoiceCase{"OwnRole", {"receipt", "kitchen"}, "kitchen", 1},
                      ChoiceCase{"FirstOfTheRole", {"bar", "bar"}, "bar", 0},
                      ChoiceCase{"ReceiptStandsIn", {"bar", "receipt"}, "kitchen", 1},
                      ChoiceCase{"NoRoleTakesTheEmptyRole", {"receipt", ""}, std::nullopt, 1},
                      ChoiceCase{"NoRoleFallsBackToReceipt", {"bar", "receipt"}, std::nullopt, 1},
                      ChoiceCase{"RoleInOtherCaseIsAnotherRole", {"receipt", "Kitchen"}, "kitchen", 0}),
    [](const auto& info) { return info.param.name; });

// ---- What is refused -----------------------------------------------------------------------

struct RefusedCase {
  std::string name;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
  return out << c.name;
}

class RefusedPrintTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPrintTest, IsBadJobAndReachesNoPrinter) {
  sim::TcpPrinter printer;
  BridgeServer server(with_printers({network_printer("receipt", "Front", printer.port())}), kShortDelays);
  auto client = server.connect_paired();
  EXPECT_EQ(text_of(client->request(GetParam().message)), kBadJob);
  // The connection goes on, and the next job is the first the printer sees.
  EXPECT_EQ(text_of(client->request(print_message("receipt", {0x41}))), kPrinted);
  ASSERT_EQ(printer.wait_closed(1).size(), 1u);
  EXPECT_EQ(printer.connections().size(), 1u);
  EXPECT_EQ(server::JobLog::snapshot(server.job_log()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Data, RefusedPrintTest,
    ::testing::Values(RefusedCase{"NoData", R"({"type":"print"})"},
                      RefusedCase{"EmptyData", R"({"type":"print","data":""})"},
                      RefusedCase{"MissingPadding", R"({"type":"print","data":"QQ"})"},
                      RefusedCase{"BitsLeftOver", R"({"type":"print","data":"QR=="})"},
                      RefusedCase{"LineBreak", R"({"type":"print","data":"QUFB\nQUFB"})"},
                      RefusedCase{"Space", R"({"type":"print","data":"QUFB QUFB"})"},
                      RefusedCase{"UrlAlphabet", R"({"type":"print","data":"-_-_"})"},
                      RefusedCase{"DataNotText", R"({"type":"print","data":["QQ=="]})"},
                      RefusedCase{"TypeInOtherCase", R"({"type":"PRINT","data":"QQ=="})"},
                      RefusedCase{"OneByteTooMany", print_message("receipt", pattern(2'097'153))}),
    [](const auto& info) { return info.param.name; });

TEST(PrintJob, TheLargestJobIsPrintedWhole) {
  sim::TcpPrinter printer;
  BridgeServer server(with_printers({network_printer("receipt", "Front", printer.port())}), kShortDelays);
  auto client = server.connect_paired();
  const auto data = pattern(2'097'152);
  EXPECT_EQ(text_of(client->request(print_message("receipt", data))), kPrinted);
  const auto received = printer.wait_closed(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].bytes == data) << received[0].bytes.size() << " bytes arrived";
  EXPECT_EQ(server::JobLog::snapshot(server.job_log()).at(0).bytes, 2'097'152u);
}

TEST(PrintJob, WithoutPrintersIsNoPrinterAndNotJournalled) {
  BridgeServer server(with_printers({}), kShortDelays);
  auto client = server.connect_paired();
  EXPECT_EQ(text_of(client->request(print_message("receipt", {0x41}))),
            R"({"error":"no_printer","ok":false})");
  EXPECT_EQ(text_of(client->request(print_message("", {0x41}))), R"({"error":"no_printer","ok":false})");
  EXPECT_TRUE(server::JobLog::snapshot(server.job_log()).empty());
}

TEST(PrintJob, NoPrinterOfTheRoleAndNoReceiptPrinterIsNoPrinter) {
  sim::TcpPrinter printer;
  BridgeServer server(with_printers({network_printer("bar", "Bar", printer.port())}), kShortDelays);
  auto client = server.connect_paired();
  EXPECT_EQ(text_of(client->request(print_message("kitchen", {0x41}))),
            R"({"error":"no_printer","ok":false})");
  EXPECT_TRUE(printer.connections().empty());
  EXPECT_TRUE(server::JobLog::snapshot(server.job_log()).empty());
}

TEST(PrintJob, AnUnreachablePrinterIsReportedAfterEveryAttemptAndJournalled) {
  sim::TcpPrinter printer({.listener = sim::TcpPrinter::Listener::Refusing});
  BridgeServer server(with_printers({network_printer("receipt", "Front", printer.port())}), kShortDelays);
  auto client = server.connect_paired();
  EXPECT_EQ(text_of(client->request(print_message("kitchen", {0x41, 0x42}))),
            R"({"error":"printer_offline","ok":false})");
  const auto records = server::JobLog::snapshot(server.job_log());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].role, "kitchen");
  EXPECT_EQ(records[0].printer, "Front");
  EXPECT_EQ(records[0].bytes, 2u);
  EXPECT_FALSE(records[0].ok);
  EXPECT_EQ(records[0].attempts, 3u);
  EXPECT_EQ(records[0].error, "printer_offline");
}

TEST(PrintJob, TheJournalKeepsTheNewestHundredJobs) {
  sim::TcpPrinter printer;
  BridgeServer server(with_printers({network_printer("receipt", "Front", printer.port())}), kShortDelays);
  auto client = server.connect_paired();
  const std::uint64_t before = server::unix_seconds_now();
  for (int i = 0; i <= 100; ++i)
    ASSERT_EQ(text_of(client->request(print_message("role " + std::to_string(i), {0x41}))), kPrinted) << i;
  const auto records = server::JobLog::snapshot(server.job_log());
  ASSERT_EQ(records.size(), 100u);
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(records[i].role, "role " + std::to_string(100 - i));
  EXPECT_GE(records.front().at, before);
  EXPECT_LE(records.front().at, server::unix_seconds_now());
}

}  // namespace
