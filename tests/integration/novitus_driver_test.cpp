// The Novitus driver against the simulated printer over real links: a pseudo-terminal opened
// as a serial port, and a loopback TCP connection.

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/novitus.hpp"
#include "sim/novitus_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using ErrorKind = fiscal::FiscalError::Kind;
using fiscal::FiscalError;
using novitus::NovitusDriver;
using Act = sim::FaultAction;
using test_support::receipt_line;

}  // namespace

namespace fiscal {
// gtest finds this overload by argument lookup in namespace fiscal and uses it to print a
// FiscalError in failure messages, as its code followed by its text in double quotes.
void PrintTo(const FiscalError& error, std::ostream* out) {
  *out << error.code() << " \"" << error.text() << "\"";
}
}  // namespace fiscal

namespace {

using test_support::Transport;

// The driver tests' sale, for order "ORD-1" by a named cashier, with a line name that XML must
// escape.
fiscal::Job sale() {
  fiscal::Job job = test_support::discounted_sale();
  job.receipt->lines[1].name = "Bu\u0142ka \"&<";
  job.order_id = "ORD-1";
  job.cashier = "Ewa";
  return job;
}

// Each test here runs twice, once over a pseudo-terminal and once over loopback TCP, as
// instantiated at the end of the file; printer, open_link and count come from PrinterOnLink.
class NovitusOnLink : public test_support::PrinterOnLink<sim::NovitusPrinter> {
 protected:
  // A driver on a fresh link, as each fiscal job and each recheck makes one.
  NovitusDriver connect() { return NovitusDriver(open_link(), test_support::simulator_waits()); }

  // The default job is a fresh sale() on each call, so a test may change its own copy without
  // touching other calls.
  fiscal::FiscalResult<fiscal::PrintedReceipt> print(NovitusDriver& driver, const fiscal::Job& job = sale()) {
    return driver.print_receipt(*job.receipt, job);
  }
};

TEST_P(NovitusOnLink, ReadsDeviceInformationAndStatus) {
  auto driver = connect();
  const auto info = driver.device_info();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->device_name, "Novitus Deon \u0141\u00f3d\u017a");
  EXPECT_EQ(info->firmware_version, "4.02");
  EXPECT_EQ(info->unique_no, "NOV98765432");
  // The rate texts are compared exactly as the printer reports them, seven entries in printer
  // order.
  EXPECT_EQ(info->rates, (fiscal::RateTexts{"23,00", "8,00", "5,00", "0,00", "=", "?", "?"}));
  EXPECT_TRUE(info->online);
  auto status = driver.status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, fiscal::PrinterStatus{});

  // Setting all four flags should turn every field of the status true, where the fresh printer's
  // status above equals a default PrinterStatus.
  printer.modify([](auto& s) {
    s.transaction_open = true;
    s.last_state = "canceled";
    s.report_due = true;
    s.paper_out = true;
  });
  status = driver.status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, (fiscal::PrinterStatus{true, true, true, true}));
  // Only device_info sends this request; the two status reads must not fetch device information
  // again.
  EXPECT_EQ(count("deviceinfo/general"), 1u);
}

TEST_P(NovitusOnLink, PrintsReceiptWithPaymentsAndChange) {
  auto driver = connect();
  const auto printed = print(driver);
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_EQ(*printed, (fiscal::PrintedReceipt{"NOV98765432", std::nullopt, 42, false}));
  // The recorded mark is counter 41, the value before printing, while the printed receipt is
  // number 42; check_last_receipt later takes this mark.
  EXPECT_EQ(driver.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{41}));

  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  const auto& receipt = state.receipts[0];
  ASSERT_EQ(receipt.items.size(), 2u);
  EXPECT_EQ(receipt.items[1].attributes,
            (std::vector<std::pair<std::string, std::string>>{{"name", "Bu\u0142ka ''&<"},
                                                              {"quantity", "1.5"},
                                                              {"ptu", "B"},
                                                              {"price", "2.00"},
                                                              {"total", "4.00"},
                                                              {"action", "sale"}}));
  ASSERT_EQ(receipt.items[1].children.size(), 1u);
  EXPECT_EQ(receipt.items[1].children[0].attribute("value"), "1.00");
  ASSERT_EQ(receipt.payments.size(), 2u);
  EXPECT_EQ(receipt.payments[0].attribute("type"), "cash");
  EXPECT_EQ(receipt.payments[0].attribute("value"), "5.00");
  EXPECT_EQ(receipt.payments[1].attribute("type"), "card");
  // The order id travels as systemno in the closing element, with the total and the cashier.
  EXPECT_EQ(receipt.closing.attributes,
            (std::vector<std::pair<std::string, std::string>>{
                {"action", "close"}, {"systemno", "ORD-1"}, {"total", "8.00"}, {"cashier", "Ewa"}}));
  EXPECT_EQ(state.last_systemno, "ORD-1");
  EXPECT_EQ(state.bad_packets, 0u);
}

// A transaction left open on the printer must be cancelled once before the new receipt, leaving
// exactly one receipt.
TEST_P(NovitusOnLink, CancelsAnOpenTransactionFirst) {
  printer.modify([](auto& s) { s.transaction_open = true; });
  auto driver = connect();
  ASSERT_TRUE(print(driver));
  EXPECT_EQ(printer.state().cancelled, 1u);
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

TEST_P(NovitusOnLink, LongReceiptInSeveralPackets) {
  auto job = sale();
  auto& receipt = *job.receipt;
  receipt.lines.clear();
  for (int i = 0; i < 120; ++i)
    receipt.lines.push_back(
        receipt_line("Towar \u017c\u00f3\u0142ty " + std::to_string(i), "1", 100, 100, 0, "A"));
  // 120 lines at 100 each give a total of 12000, paid exactly in cash so that no change is due.
  receipt.total = 12000;
  receipt.payments = {{"cash", 12000}};
  receipt.change = 0;
  auto driver = connect();
  const auto printed = print(driver, job);
  ASSERT_TRUE(printed) << printed.error().text();
  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  EXPECT_EQ(state.receipts[0].items.size(), 120u);
  EXPECT_EQ(state.receipts[0].items[119].attribute("name"), "Towar \u017c\u00f3\u0142ty 119");
  // The test takes at least three transaction-info requests as the sign that the 120 items went
  // out in several packets, not in one.
  EXPECT_GE(count("info/transaction"), 3u);
}

TEST_P(NovitusOnLink, ChecksTheLastReceipt) {
  auto driver = connect();
  ASSERT_TRUE(print(driver));
  auto check = connect();
  // Mark 41 with the matching order finds receipt 42; the same mark with another order, or the
  // later mark 42, finds nothing.
  const auto printed = check.check_last_receipt(fiscal::CounterMark{41}, std::string("ORD-1"));
  ASSERT_TRUE(printed) << printed.error().text();
  ASSERT_TRUE(printed->has_value());
  EXPECT_EQ((*printed)->receipt_number, 42u);

  const auto other = check.check_last_receipt(fiscal::CounterMark{41}, std::string("ORD-2"));
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_FALSE(other->has_value());
  const auto later = check.check_last_receipt(fiscal::CounterMark{42}, std::nullopt);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_FALSE(later->has_value());
}

TEST_P(NovitusOnLink, DrawerNonfiscalAndDailyReport) {
  // A report delay of 2 makes daily_report poll; the four fiscal-memory requests counted below
  // come from that polling.
  printer.modify([](auto& s) { s.report_delay = 2; });
  auto driver = connect();
  ASSERT_TRUE(driver.open_drawer());
  EXPECT_EQ(printer.state().drawer_opened, 1u);
  // The empty line reaches the printer as a single space and the 70 dashes as 64, as the expected
  // printout shows.
  ASSERT_TRUE(driver.print_nonfiscal({"Zam\u00f3wienie 12", "", std::string(70, '-')}));
  EXPECT_EQ(printer.state().printouts,
            (std::vector<std::vector<std::string>>{{"Zam\u00f3wienie 12", " ", std::string(64, '-')}}));
  const auto report = driver.daily_report(10s);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, 8u);
  EXPECT_EQ(count("info/fiscalmemory"), 4u);
}

TEST_P(NovitusOnLink, DailyReportRefusals) {
  printer.modify([](auto& s) { s.transaction_open = true; });
  auto driver = connect();
  // With a receipt open the report is refused as busy before any report request is sent.
  EXPECT_EQ(driver.daily_report(1s).error(), (FiscalError{ErrorKind::PrinterBusy, "receipt open"}));
  EXPECT_EQ(count("report"), 0u);

  printer.modify([](auto& s) {
    s.transaction_open = false;
    s.report_delay = 1000000;
  });
  // A delay far longer than the 50 ms wait makes the driver give up with PrinterOffline.
  EXPECT_EQ(driver.daily_report(50ms).error(),
            (FiscalError{ErrorKind::PrinterOffline, "daily report not finished in time"}));
  printer.add_fault({"report", 1, 1, Act::Refuse, "1116"});
  // Refusal code 1116 from the report request maps to DailyReportRequired.
  EXPECT_EQ(driver.daily_report(50ms).error(), FiscalError(ErrorKind::DailyReportRequired));
}

TEST_P(NovitusOnLink, NonfiscalOnPaperOut) {
  printer.modify([](auto& s) { s.paper_out = true; });
  auto driver = connect();
  // Paper out fails the nonfiscal print with PaperOut and nothing is printed.
  EXPECT_EQ(driver.print_nonfiscal({"x"}).error(), FiscalError(ErrorKind::PaperOut));
  EXPECT_TRUE(printer.state().printouts.empty());
}

// ---- faults ---------------------------------------------------------------------------------

struct FaultCase {
  const char* label;
  sim::Fault fault;
  // The receipt's outcome over each transport: printed, or the error.
  std::optional<FiscalError> pty;
  std::optional<FiscalError> tcp;
  // Whether a fresh link's check then finds the receipt printed.
  bool printed;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.label;
}

// Shared expected errors: a reply that never came, and a connection the printer closed.
const FiscalError kNoReply{ErrorKind::PrinterOffline, "no reply"};
const FiscalError kClosed{ErrorKind::PrinterOffline, "printer closed the connection"};

class NovitusFaults : public testing::TestWithParam<std::tuple<Transport, FaultCase>> {};

// The test name is the transport name, an underscore, then the label with every non-alphanumeric
// byte made '_'; for example "lost before the close" becomes "lost_before_the_close".
std::string fault_name(const testing::TestParamInfo<NovitusFaults::ParamType>& info) {
  std::string name = std::get<1>(info.param).label;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return test_support::transport_name(std::get<0>(info.param)) + "_" + name;
}

// Each case serves its own printer and link opener rather than the fixture's, so that the fault
// and the recheck both act on that one printer.
TEST_P(NovitusFaults, ReceiptOutcomeAndCheck) {
  const auto& [transport, c] = GetParam();
  sim::NovitusPrinter printer;
  fiscal::LinkOpener opener;
  ASSERT_NO_FATAL_FAILURE(test_support::serve_printer(printer, transport, "novitus_xml", opener));
  // Each call opens a new link, so the recheck below does not reuse the link the fault broke.
  const auto connect = [&] {
    auto opened = opener();
    EXPECT_TRUE(opened) << opened.error().text();
    return NovitusDriver(std::move(*opened), test_support::simulator_waits());
  };
  // The fault is installed before the first driver connects, so it applies to that print.
  printer.add_fault(c.fault);

  auto driver = connect();
  const auto job = sale();
  const auto printed = driver.print_receipt(*job.receipt, job);
  // The same fault may end differently over the two transports, for example a dropped link shows
  // as kClosed over TCP.
  const auto& expected = transport == Transport::Pty ? c.pty : c.tcp;
  if (expected) {
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), *expected);
  } else {
    ASSERT_TRUE(printed) << printed.error().text();
    EXPECT_EQ(printed->receipt_number, 42u);
  }

  // With no mark recorded, the driver stopped before opening a receipt, so the case must expect
  // nothing printed and the printer must hold no receipt.
  if (!driver.progress().mark) {
    EXPECT_FALSE(c.printed) << "refused before a receipt was opened";
    EXPECT_TRUE(printer.state().receipts.empty());
    return;
  }
  auto recheck = connect();
  // The recheck uses the mark the failed driver left behind together with the job's order id.
  const auto checked = recheck.check_last_receipt(*driver.progress().mark, job.order_id);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ(checked->has_value(), c.printed);
  EXPECT_EQ(printer.state().receipts.size(), c.printed ? 1u : 0u);
  // Whatever the fault left behind, the recheck must end with no transaction open.
  const auto open = recheck.transaction_open();
  ASSERT_TRUE(open) << open.error().text();
  EXPECT_FALSE(*open) << "the check leaves nothing open";
}

// Where a receipt is reported failed but printed is true, as when the confirmation is lost, only
// the recheck reveals that the printer did print it.
const FaultCase kFaultCases[] = {
    {"lost before the close",
     {"receipt/close", 1, 1, Act::DropBefore},
     FiscalError(ErrorKind::PrinterError, "receipt not closed"),
     kClosed,
     false},
    {"lost after the close", {"receipt/close", 1, 1, Act::DropAfter}, std::nullopt, kClosed, true},
    {"lost before the items",
     {"item", 1, 1, Act::DropBefore},
     FiscalError(ErrorKind::TotalsMismatch, "printer error 17"),
     kClosed,
     false},
    {"lost answering the confirmation",
     {"info/lasttransaction", 1, 1, Act::DropAfter},
     kNoReply,
     kClosed,
     true},
    {"silent confirmation", {"info/lasttransaction", 1, 1, Act::Silent}, kNoReply, kNoReply, true},
    {"busy at the opening",
     {"receipt/begin", 1, 1, Act::Busy},
     FiscalError(ErrorKind::PrinterBusy, "1034"),
     FiscalError(ErrorKind::PrinterBusy, "1034"),
     false},
    {"paper out in the items",
     {"item", 2, 1, Act::PaperOut},
     FiscalError(ErrorKind::PaperOut),
     FiscalError(ErrorKind::PaperOut),
     false},
    {"mechanism fault at the opening",
     {"receipt/begin", 1, 1, Act::MechanismFault},
     FiscalError(ErrorKind::PrinterError, "9"),
     FiscalError(ErrorKind::PrinterError, "9"),
     false},
    {"close refused",
     {"receipt/close", 1, 1, Act::Refuse, "17"},
     FiscalError(ErrorKind::TotalsMismatch, "printer error 17"),
     FiscalError(ErrorKind::TotalsMismatch, "printer error 17"),
     false},
    {"noise before every reply", {"", 1, 0, Act::Noise}, std::nullopt, std::nullopt, true},
    {"stale replies first", {"", 1, 0, Act::StaleReply}, std::nullopt, std::nullopt, true},
    {"lost at the printer check", {"dle", 1, 1, Act::DropBefore}, kNoReply, kClosed, false},
};

// Twelve cases over two transports make 24 tests, named by fault_name.
INSTANTIATE_TEST_SUITE_P(Cases, NovitusFaults,
                         testing::Combine(testing::Values(Transport::Pty, Transport::Tcp),
                                          testing::ValuesIn(kFaultCases)),
                         fault_name);

TEST_P(NovitusOnLink, RepliesAfterLineBreaksAreRead) {
  // The printer puts a line break before its replies; the print must still succeed.
  printer.modify([](auto& s) { s.lead_line_break = true; });
  auto driver = connect();
  ASSERT_TRUE(print(driver));
}

TEST_P(NovitusOnLink, SilentPrinterLeavesTheLinkUsable) {
  // The printer stays silent on the first "dle" request; the drawer still opens once, the call
  // reports no reply, and a second call on the same driver succeeds.
  printer.add_fault({"dle", 1, 1, Act::Silent});
  auto driver = connect();
  EXPECT_EQ(driver.open_drawer().error(), kNoReply);
  EXPECT_EQ(printer.state().drawer_opened, 1u);
  EXPECT_TRUE(driver.open_drawer());
}

TEST_P(NovitusOnLink, LostLinkDuringStatus) {
  // Dropping the link before the transaction-info request must turn status into PrinterOffline
  // carrying the fixture's lost-link text.
  printer.add_fault({"info/transaction", 1, 1, Act::DropBefore});
  auto driver = connect();
  EXPECT_EQ(driver.status().error(), (FiscalError{ErrorKind::PrinterOffline, lost_link_text()}));
}

// Test names come from the transport name, one instance each for Pty and Tcp.
INSTANTIATE_TEST_SUITE_P(Links, NovitusOnLink, testing::Values(Transport::Pty, Transport::Tcp),
                         [](const auto& info) { return test_support::transport_name(info.param); });

}  // namespace
