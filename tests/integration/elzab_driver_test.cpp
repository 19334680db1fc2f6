// The Elzab driver against the simulated printer over real links: a pseudo-terminal opened
// as a serial port, and a loopback TCP connection.

#include <algorithm>

#include <gtest/gtest.h>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/elzab.hpp"
#include "sim/control_bytes.hpp"
#include "sim/elzab_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using ErrorKind = fiscal::FiscalError::Kind;
using elzab::ElzabDriver;
using fiscal::FiscalError;
using Act = sim::FaultAction;

// The separators within a field, as text to join the parts of expected entries with.
const std::string kRsText(1, sim::kRs);
const std::string kUsText(1, sim::kUs);

using test_support::Transport;

using test_support::value;

// The driver tests' sale, for a buyer with a NIP, by a named cashier.
fiscal::Job sale() {
  fiscal::Job job = test_support::discounted_sale();
  job.receipt->buyer_nip = "5261040828";
  job.cashier = "Anna Kowalska";
  return job;
}

class ElzabOnLink : public test_support::PrinterOnLink<sim::ElzabPrinter> {
 protected:
  // A driver on a fresh link, as each fiscal job and each recheck makes one.
  ElzabDriver connect(fiscal::Waits waits = test_support::simulator_waits()) {
    return ElzabDriver(open_link(), false, waits);
  }
};

TEST_P(ElzabOnLink, DeviceInformationStatusAndCounters) {
  printer.modify([](sim::ElzabState& s) { s.receipt_open = true; });
  auto driver = connect();
  const auto info = value(driver.elzab_info());
  EXPECT_EQ(info.device_name, "ELZAB MERA ONLINE");
  EXPECT_EQ(info.firmware_version, "2.10");
  EXPECT_EQ(info.unique_no, "BCA1234567");
  EXPECT_EQ(info.rates, (fiscal::RateTexts{"23,00", "8,00", "5,00", "0,00", "zw", "", ""}));
  EXPECT_TRUE(info.online);
  EXPECT_EQ(info.code_page, fiscal::CodePage::Mazovia);
  EXPECT_EQ(value(driver.status()), (fiscal::PrinterStatus{true, false, false, false}));
  EXPECT_EQ(value(driver.receipt_number()), 100u);
  EXPECT_EQ(value(driver.report_number()), 10u);
  EXPECT_EQ(printer.commands(),
            (std::vector<std::string>{"ySR", "XTR", "FNR", "FTR", "XHR", "ySR", "SER", "RNR"}));
  // Sequence numbers follow each other on the wire.
  const auto requests = printer.requests();
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].seq, i + 1);
}

TEST_P(ElzabOnLink, OlderPrinterStatusWords) {
  printer.modify([](sim::ElzabState& s) {
    s.online = false;
    s.code_page = "";
    s.daily_report_due = true;
    s.paper_out = true;
    s.last_cancelled = true;
  });
  auto driver = connect();
  const auto info = value(driver.elzab_info());
  EXPECT_FALSE(info.online);
  EXPECT_EQ(info.code_page, fiscal::CodePage::Cp1250);
  EXPECT_EQ(value(driver.status()), (fiscal::PrinterStatus{false, true, true, true}));
  EXPECT_EQ(printer.commands().back(), "YSR");
}

TEST_P(ElzabOnLink, DrawerAndDailyReport) {
  printer.modify([](sim::ElzabState& s) { s.report_delay = 2; });
  auto driver = connect();
  ASSERT_TRUE(driver.request("LDO", driver.waits.timeout));
  EXPECT_EQ(printer.state().drawer_opened, 1u);
  EXPECT_EQ(value(driver.daily_report(10s)), 10u);
  EXPECT_EQ(printer.state().report_counter, 11u);
  EXPECT_EQ(count("RNR"), 4u);
}

TEST_P(ElzabOnLink, DailyReportRefusedWithAnOpenReceipt) {
  printer.modify([](sim::ElzabState& s) { s.receipt_open = true; });
  auto driver = connect();
  const auto report = driver.daily_report(10s);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), FiscalError(ErrorKind::PrinterBusy, "448"));
  EXPECT_EQ(count("RRP"), 0u);
}

TEST_P(ElzabOnLink, NonfiscalPrintoutInTheCodePage) {
  printer.modify([](sim::ElzabState& s) { s.nonfiscal_open = true; });  // left open by someone
  auto driver = connect();
  ASSERT_TRUE(driver.print_nonfiscal({"Dzi\u0119kujemy", "", std::string(70, '=')}));
  const auto state = printer.state();
  ASSERT_EQ(state.printouts.size(), 2u);  // the one left open was closed first
  EXPECT_EQ(state.printouts[1],
            (std::vector<std::string>{"AADzi\x91kujemy", "AA ", "AA" + std::string(64, '=')}));
  EXPECT_FALSE(state.nonfiscal_open);
}

TEST_P(ElzabOnLink, PrintsAFullReceipt) {
  auto driver = connect();
  const auto job = sale();
  const auto printed = value(driver.print_receipt(*job.receipt, job));
  EXPECT_EQ(printed, (fiscal::PrintedReceipt{"BCA1234567", "QR101", 101, true}));
  EXPECT_EQ(driver.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{100}));
  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  const auto& receipt = state.receipts[0];
  EXPECT_EQ(receipt.number, 101u);
  EXPECT_EQ(receipt.cashier, "Anna Kowalska");
  EXPECT_EQ(receipt.nip, "5261040828");
  EXPECT_EQ(receipt.items,
            (std::vector<std::string>{
                "AMleko 2%" + kRsText + "BA" + kRsText + "C1" + kRsText + "D5,00" + kRsText + "E5,00",
                "ABu\x92ka" + kRsText + "BB" + kRsText + "C1,5" + kRsText + "D2,00" + kRsText + "E4,00" +
                    kRsText + "IA1" + kUsText + "B1,00"}));
  EXPECT_EQ(receipt.payments,
            (std::vector<std::string>{"A1" + kRsText + "BGOT\xA3WKA" + kRsText + "C5,00" + kRsText + "X1",
                                      "A2" + kRsText + "BKARTA" + kRsText + "C5,00" + kRsText + "X2",
                                      "A3" + kRsText + "BRESZTA" + kRsText + "C2,00" + kRsText + "D0"}));
  EXPECT_EQ(receipt.closing, "A8,00");
  EXPECT_EQ(printer.commands(),
            (std::vector<std::string>{"ySR", "XTR", "FNR", "FTR", "XHR", "ySR", "SER", "YOW", "LOR", "LNP",
                                      "LIT", "LIT", "LBP", "LBP", "LBP", "LCL", "SER", "LQR"}));
}

TEST_P(ElzabOnLink, OlderPrinterReceiptHasNoFormNumbersNorQr) {
  printer.modify([](sim::ElzabState& s) { s.online = false; });
  auto driver = connect();
  const auto job = sale();
  const auto printed = value(driver.print_receipt(*job.receipt, job));
  EXPECT_EQ(printed.qr, std::nullopt);
  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  EXPECT_EQ(state.receipts[0].payments[1], "A2" + kRsText + "BKARTA" + kRsText + "C5,00");
  EXPECT_EQ(count("LQR"), 0u);
  EXPECT_EQ(count("YSR"), 1u);
}

TEST_P(ElzabOnLink, ReceiptLeftOpenIsCancelledFirst) {
  printer.modify([](sim::ElzabState& s) { s.receipt_open = true; });
  auto driver = connect();
  const auto job = sale();
  ASSERT_TRUE(driver.print_receipt(*job.receipt, job));
  EXPECT_EQ(printer.state().cancelled, 1u);
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

struct FaultCase {
  const char* name;
  sim::Fault fault;
  // Success: the receipt printed; otherwise the error.
  std::optional<FiscalError> error;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class ElzabFaults : public testing::TestWithParam<std::tuple<Transport, FaultCase>> {};

TEST_P(ElzabFaults, ReceiptMeetsTheFault) {
  const auto& [transport, c] = GetParam();
  sim::ElzabPrinter printer;
  fiscal::LinkOpener opener;
  ASSERT_NO_FATAL_FAILURE(test_support::serve_printer(printer, transport, "elzab_stx", opener));
  printer.add_fault(c.fault);
  auto link = opener();
  ASSERT_TRUE(link) << link.error().text();
  ElzabDriver driver(std::move(*link), false, test_support::simulator_waits());
  const auto job = sale();
  const auto printed = driver.print_receipt(*job.receipt, job);
  if (!c.error) {
    ASSERT_TRUE(printed) << c.name << ": " << printed.error().text();
    EXPECT_EQ(printer.state().receipts.size(), 1u);
    return;
  }
  ASSERT_FALSE(printed) << c.name;
  auto expected = *c.error;
  if (expected.kind() == ErrorKind::PrinterOffline && expected.text().empty()) {
    expected = FiscalError(ErrorKind::PrinterOffline, test_support::lost_link_detail(transport));
  }
  EXPECT_EQ(printed.error(), expected) << c.name;
  EXPECT_TRUE(printer.state().receipts.empty()) << c.name;
}

const FaultCase kFaults[] = {
    {"NoiseBeforeTheReply", {"LIT", 1, 1, Act::Noise}, {}},
    {"StaleReplyFirst", {"LBP", 2, 1, Act::StaleReply}, {}},
    {"NoiseOnEveryRequest", {"", 1, 0, Act::Noise}, {}},
    {"BusyTwice", {"LOR", 1, 2, Act::Busy}, {}},
    {"BusyForGood", {"LIT", 1, 0, Act::Busy}, FiscalError(ErrorKind::PrinterBusy, "SL")},
    {"TransmissionStatus",
     {"LBP", 1, 1, Act::Transmission, "XX"},
     FiscalError(ErrorKind::ProtocolError, "transmission status XX")},
    {"PaperRunsOut", {"LIT", 2, 1, Act::PaperOut}, FiscalError(ErrorKind::PaperOut)},
    {"PaperAlreadyOut", {"FTR", 1, 1, Act::PaperOut}, FiscalError(ErrorKind::PaperOut)},
    {"ReportDue", {"LOR", 1, 1, Act::Refuse, "411"}, FiscalError(ErrorKind::DailyReportRequired)},
    {"PrinterError", {"LBP", 1, 1, Act::Refuse, "999"}, FiscalError(ErrorKind::PrinterError, "999")},
    {"TotalsRefusedWithDetail",
     {"LCL", 1, 1, Act::Refuse, "464", "suma"},
     FiscalError(ErrorKind::TotalsMismatch, "464: printer suma")},
    {"OpeningBusyOnce", {"LOR", 1, 1, Act::Refuse, "448"}, {}},
    {"LinkLostBefore", {"LIT", 1, 1, Act::DropBefore}, FiscalError(ErrorKind::PrinterOffline)},
    {"LinkLostAfter", {"LBP", 3, 1, Act::DropAfter}, FiscalError(ErrorKind::PrinterOffline)},
    {"Silent", {"LNP", 1, 1, Act::Silent}, FiscalError(ErrorKind::PrinterOffline, "no reply")},
    {"CashierIgnored", {"YOW", 1, 1, Act::Refuse, "999"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ElzabFaults,
                         testing::Combine(testing::Values(Transport::Pty, Transport::Tcp),
                                          testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           return test_support::transport_name(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

TEST_P(ElzabOnLink, SilentPrinterLeavesTheLinkUsable) {
  printer.add_fault({"SER", 1, 1, Act::Silent});
  auto driver = connect();
  const auto first = driver.receipt_number();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), FiscalError(ErrorKind::PrinterOffline, "no reply"));
  EXPECT_EQ(value(driver.receipt_number()), 100u);
}

TEST_P(ElzabOnLink, ClosingLostAfterPrintingIsFoundByTheCheck) {
  printer.add_fault({"LCL", 1, 1, Act::DropAfter});
  auto driver = connect();
  const auto job = sale();
  const auto printed = driver.print_receipt(*job.receipt, job);
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error(), FiscalError(ErrorKind::PrinterOffline, lost_link_text()));
  const auto mark = *driver.progress().mark;

  auto second = connect();
  const auto checked = value(second.check_last_receipt(mark, std::nullopt));
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (fiscal::PrintedReceipt{"BCA1234567", "QR101", 101, false}));
}

TEST_P(ElzabOnLink, ItemLostIsCancelledByTheCheck) {
  printer.add_fault({"LIT", 2, 1, Act::DropAfter});
  auto driver = connect();
  const auto job = sale();
  ASSERT_FALSE(driver.print_receipt(*job.receipt, job));
  EXPECT_TRUE(printer.state().receipt_open);

  auto second = connect();
  const auto checked = value(second.check_last_receipt(fiscal::CounterMark{100}, std::nullopt));
  EXPECT_FALSE(checked);
  EXPECT_FALSE(printer.state().receipt_open);
  EXPECT_EQ(printer.state().cancelled, 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, ElzabOnLink, testing::Values(Transport::Pty, Transport::Tcp),
                         [](const auto& info) { return test_support::transport_name(info.param); });

}  // namespace
