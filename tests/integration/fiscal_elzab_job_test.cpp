// Fiscal jobs on the simulated Elzab printer through the job routine, as the server runs
// them: status, drawer, printout and report through the public entry, and every request of
// a receipt meeting every fault: the reply the page gets, what the journal keeps, and that
// sending the same order again prints at most one receipt and reports it only when printed.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/elzab.hpp"
#include "bridge/fiscal/factory.hpp"
#include "sim/elzab_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalJournal;
using fiscal::ReceiptMark;
using nlohmann::json;
using sim::ElzabFault;
using test_support::interrupted;
using test_support::plain_failure;
using test_support::uncertain_failure;
using Act = sim::ElzabFaultAction;

constexpr unsigned kEveryRetry = 0;  // a fault that stays
const std::string kClosed = "printer closed the connection";

fiscal::Waits short_waits() {
  fiscal::Waits waits;
  waits.timeout = 1s;  // generous for a simulator; only silent and busy requests wait it out
  waits.long_timeout = 1s;
  waits.busy_pause = 1ms;
  waits.busy_window = 100ms;
  waits.poll_interval = 1ms;
  waits.rates_pause = 1ms;
  return waits;
}

fiscal::Job job_of(std::string action, std::vector<std::string> lines = {}) {
  fiscal::Job job;
  job.action = std::move(action);
  job.lines = std::move(lines);
  return job;
}

// Total 800 in two lines, paid by card 500 and cash 300 with 200 change, by a known cashier.
fiscal::Job sale() {
  fiscal::Job job = test_support::two_line_sale();
  job.cashier = "Anna";
  return job;
}

std::string printed(const char* qr = "\"QR101\"") {
  return std::string(R"({"ok":true,"receipt_number":"101","unique_no":"BCA1234567","qr":)") + qr +
         R"(,"buyer_nip":false})";
}
std::string repeated() {
  return R"({"ok":true,"receipt_number":"101","repeated":true})";
}

config::FiscalConfig tcp_printer(sim::ElzabPrinter& printer) {
  return {"elzab_stx", "E", config::Network{"127.0.0.1", printer.listen_tcp()}};
}

// An Elzab driver on each fresh link; `shared`: the printer may serve other tills too.
fiscal::Connect connect_elzab(const fiscal::LinkOpener& opener, bool shared) {
  return test_support::connect_with<elzab::ElzabDriver>(opener, shared, short_waits());
}

TEST(ElzabJob, StatusThroughThePublicEntry) {
  sim::ElzabPrinter printer;
  printer.modify([](sim::ElzabState& s) { s.paper_out = true; });
  FiscalJournal journal;
  EXPECT_EQ(
      fiscal::run_fiscal_job(tcp_printer(printer), job_of("status"), journal, 5s),
      json(
          {{"ok", true},
           {"model", "ELZAB MERA ONLINE"},
           {"firmware", "2.10"},
           {"unique_no", "BCA1234567"},
           {"online", true},
           {"rates",
            {{"A", "23,00"}, {"B", "8,00"}, {"C", "5,00"}, {"D", "0,00"}, {"E", "zw"}, {"F", ""}, {"G", ""}}},
           {"receipt_open", false},
           {"daily_report_due", false},
           {"paper_out", true}}));
  EXPECT_EQ(printer.commands(), (std::vector<std::string>{"ySR", "XTR", "FNR", "FTR", "XHR", "ySR"}));
  EXPECT_EQ(journal, FiscalJournal{});
}

TEST(ElzabJob, DrawerPrintoutAndReport) {
  sim::ElzabPrinter printer;
  printer.modify([](sim::ElzabState& s) { s.report_delay = 1; });
  const auto fiscal_printer = tcp_printer(printer);
  FiscalJournal journal;
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("drawer"), journal, 30s),
            json({{"ok", true}}));
  EXPECT_EQ(
      fiscal::run_fiscal_job(fiscal_printer, job_of("nonfiscal", {"Thank you"}), journal, 30s),
      json({{"ok", true}}));
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("daily_report"), journal, 30s),
            json({{"ok", true}, {"report_number", "10"}}));
  const auto state = printer.state();
  EXPECT_EQ(state.drawer_opened, 1u);
  ASSERT_EQ(state.printouts.size(), 1u);
  EXPECT_EQ(state.printouts[0], std::vector<std::string>{"AAThank you"});
  EXPECT_EQ(state.report_counter, 11u);
}

TEST(ElzabJob, PrinterErrorOutsideAReceiptIsPlain) {
  sim::ElzabPrinter printer;
  printer.add_fault({"LDO", 1, 1, Act::Refuse, "733"});
  FiscalJournal journal;
  EXPECT_EQ(fiscal::run_fiscal_job(tcp_printer(printer), job_of("drawer"), journal, 5s),
            json::parse(plain_failure("printer_busy", "733")));
}

struct Row {
  std::string command;
  unsigned occurrence;
  Act act;
  std::string reply;
  std::optional<std::uint32_t> number;  // the journal's receipt number afterwards
  bool marked;                          // the journal keeps a mark afterwards
  std::string code = "999";             // the printer error of Refuse
  test_support::Transport transport = test_support::Transport::Tcp;
};

// Before the mark nothing was opened: every failure is plain.
void before_mark(std::vector<Row>& rows, const std::string& command, unsigned occurrence) {
  rows.push_back(
      {command, occurrence, Act::DropBefore, plain_failure("printer_offline", kClosed), {}, false});
  rows.push_back({command, occurrence, Act::DropAfter, plain_failure("printer_offline", kClosed), {}, false});
  rows.push_back({command, occurrence, Act::Busy, plain_failure("printer_busy", "SL"), {}, false});
  rows.push_back({command, occurrence, Act::Refuse, plain_failure("printer_error", "999"), {}, false});
  rows.push_back({command, occurrence, Act::PaperOut, plain_failure("paper_out", ""), {}, false});
}

// Between opening and closing: a lost link is settled by asking the printer again.
void while_open(std::vector<Row>& rows, const std::string& command, unsigned occurrence) {
  rows.push_back({command, occurrence, Act::DropBefore, interrupted(kClosed), {}, true});
  rows.push_back({command, occurrence, Act::DropAfter, interrupted(kClosed), {}, true});
  rows.push_back({command, occurrence, Act::Silent, interrupted("no reply"), {}, true});
  rows.push_back({command, occurrence, Act::Busy, uncertain_failure("printer_busy", "SL"), {}, true});
  rows.push_back({command, occurrence, Act::Refuse, uncertain_failure("printer_error", "999"), {}, true});
  rows.push_back({command, occurrence, Act::Refuse, plain_failure("receipt_cancelled", ""), {}, true, "450"});
  rows.push_back({command, occurrence, Act::PaperOut, plain_failure("paper_out", ""), {}, true});
}

std::vector<Row> matrix() {
  std::vector<Row> rows;
  before_mark(rows, "XTR", 1);
  before_mark(rows, "FNR", 1);
  before_mark(rows, "FTR", 1);
  before_mark(rows, "ySR", 2);  // the status query
  // The device information's probe and code page query may be refused: an older printer.
  rows.push_back({"ySR", 1, Act::Refuse, printed("null"), 101, false});
  rows.push_back({"XHR", 1, Act::Refuse, printed(), 101, false});
  rows.push_back({"ySR", 1, Act::DropAfter, plain_failure("printer_offline", kClosed), {}, false});
  rows.push_back({"XHR", 1, Act::Busy, plain_failure("printer_busy", "SL"), {}, false});
  // The counter noted as the mark: nothing is marked until it is read.
  rows.push_back({"SER", 1, Act::DropBefore, plain_failure("printer_offline", kClosed), {}, false});
  rows.push_back({"SER", 1, Act::Refuse, plain_failure("printer_error", "999"), {}, false});
  // The cashier's name is a courtesy: whatever becomes of it, the receipt goes on.
  rows.push_back({"YOW", 1, Act::Busy, printed(), 101, false});
  rows.push_back({"YOW", 1, Act::Refuse, printed(), 101, false});
  rows.push_back({"YOW", 1, Act::Silent, printed(), 101, false});
  // Opening: refused or busy, nothing was opened, but the printer cannot be asked to tell.
  rows.push_back({"LOR", 1, Act::DropBefore, interrupted(kClosed), {}, true});
  rows.push_back({"LOR", 1, Act::DropAfter, interrupted(kClosed), {}, true});
  rows.push_back({"LOR", 1, Act::Busy, uncertain_failure("printer_busy", "SL"), {}, true});
  rows.push_back({"LOR", 1, Act::Refuse, uncertain_failure("printer_error", "999"), {}, true});
  rows.push_back({"LOR", 1, Act::PaperOut, plain_failure("paper_out", ""), {}, true});
  while_open(rows, "LIT", 1);
  while_open(rows, "LIT", 2);
  while_open(rows, "LBP", 1);
  while_open(rows, "LBP", 3);  // the change
  rows.push_back({"LCL", 1, Act::DropBefore, interrupted(kClosed), {}, true});
  rows.push_back({"LCL", 1, Act::DropAfter, printed(), 101, true});
  rows.push_back({"LCL", 1, Act::Silent, interrupted("no reply"), {}, true});
  rows.push_back({"LCL", 1, Act::Busy, uncertain_failure("printer_busy", "SL"), {}, true});
  rows.push_back(
      {"LCL", 1, Act::Refuse, uncertain_failure("totals_mismatch", "464: printer x"), {}, true, "464"});
  rows.push_back({"LCL", 1, Act::PaperOut, plain_failure("paper_out", ""), {}, true});
  // The counter after closing: the receipt is out whatever happens to this request.
  rows.push_back({"SER", 2, Act::DropBefore, printed(), 101, true});
  rows.push_back({"SER", 2, Act::DropAfter, printed(), 101, true});
  rows.push_back(
      {"SER", 2, Act::Busy, uncertain_failure("paragon_uncertain", "closing accepted, then printer_busy SL"), {},
       true});
  rows.push_back(
      {"SER", 2, Act::Refuse, uncertain_failure("paragon_uncertain", "closing accepted, then printer_error 999"),
       {}, true});
  // Once the printer accepted the closing request, neither paper out nor a cancelled receipt
  // reported by the next request means that nothing was printed.
  for (const auto transport : {test_support::Transport::Tcp, test_support::Transport::Pty}) {
    rows.push_back({"SER", 2, Act::Refuse, uncertain_failure("paragon_uncertain", "closing accepted, then paper_out"),
                    {}, true, "710", transport});
    rows.push_back({"SER", 2, Act::Refuse,
                    uncertain_failure("paragon_uncertain", "closing accepted, then receipt_cancelled"), {}, true,
                    "450", transport});
  }
  // The QR text is not worth failing a printed receipt for.
  rows.push_back({"LQR", 1, Act::DropBefore, printed("null"), 101, false});
  rows.push_back({"LQR", 1, Act::Refuse, printed("null"), 101, false});
  return rows;
}

std::string act_name(Act act) {
  switch (act) {
    case Act::DropBefore:
      return "DropBefore";
    case Act::DropAfter:
      return "DropAfter";
    case Act::Busy:
      return "Busy";
    case Act::PaperOut:
      return "PaperOut";
    case Act::Refuse:
      return "Refuse";
    case Act::Transmission:
      return "Transmission";
    case Act::Noise:
      return "Noise";
    case Act::StaleReply:
      return "StaleReply";
    case Act::Silent:
      return "Silent";
  }
  return "Unknown";
}

std::string row_name(const Row& row) {
  return row.command + std::to_string(row.occurrence) + act_name(row.act) +
         (row.act == Act::Refuse ? row.code : "") + (row.transport == test_support::Transport::Pty ? "_Pty" : "");
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row_name(row);
}

class ElzabReceiptMatrix : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test_support::serve_printer(printer, GetParam().transport, "elzab_stx", opener));
  }

  json send(const fiscal::Job& job) {
    return fiscal::run_job(connect_elzab(opener, false), job, journal, 5s);
  }

  sim::ElzabPrinter printer;
  fiscal::LinkOpener opener;
  FiscalJournal journal;
};

TEST_P(ElzabReceiptMatrix, NeverPrintsTwiceNorReportsAnUnprintedReceipt) {
  const Row& row = GetParam();
  const bool lasting = row.act == Act::Busy;
  printer.add_fault(ElzabFault{row.command, row.occurrence, lasting ? kEveryRetry : 1, row.act, row.code,
                               std::string("x")});

  const json first = send(sale());
  EXPECT_EQ(first, json::parse(row.reply));
  EXPECT_EQ(journal.order_id, "order-17");
  EXPECT_EQ(journal.receipt_number, row.number);
  EXPECT_EQ(journal.mark.has_value(), row.marked);
  if (journal.mark) {
    EXPECT_EQ(*journal.mark, ReceiptMark(fiscal::CounterMark{100}));
  }
  const auto told = test_support::read_first_reply(first);
  test_support::expect_receipts_as_told(printer, told);

  // The page sends the same order again once the printer is well.
  printer.clear_faults();
  printer.modify([](sim::ElzabState& state) { state.paper_out = false; });
  test_support::expect_resends_print_once([this] { return send(sale()); }, told, printed(), repeated());

  ASSERT_NO_FATAL_FAILURE(
      test_support::expect_one_closed_receipt(printer, &sim::ElzabState::receipt_open, 101u));
  EXPECT_EQ(journal.receipt_number, 101u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ElzabReceiptMatrix, testing::ValuesIn(matrix()),
                         [](const auto& info) { return row_name(info.param); });

// Over the network other tills may share the printer: a receipt number that moved by one is
// not taken for this job's receipt, and the page hears that the outcome is unknown.
TEST(ElzabSharedPrinter, MovedNumberIsUncertainUntilThePageVouches) {
  sim::ElzabPrinter printer;
  FiscalJournal journal;
  // The factory takes a printer reached over the network for a shared one.
  const fiscal::Connect connect = fiscal::printer_connector(tcp_printer(printer), short_waits());
  printer.add_fault({"LCL", 1, 1, Act::DropAfter});
  const auto shared = uncertain_failure("paragon_uncertain", "printer 101, before 100, shared printer");
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(shared));
  EXPECT_EQ(journal.mark, ReceiptMark(fiscal::CounterMark{100}));
  // Asked again, the printer still cannot tell; nothing is printed.
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(shared));
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

// The same over a serial line: a pseudo-terminal that goes quiet when the printer "drops"
// it, so the driver learns of the loss by its reply timeout.
TEST(ElzabSerial, QuietLineAtTheClosingRequestIsSettledByTheCheck) {
  sim::ElzabPrinter printer;
  const auto opener =
      fiscal::fiscal_link_opener({"elzab_stx", "E", config::FiscalSerial{printer.open_pty(), 9600}});
  const fiscal::Connect connect = connect_elzab(opener, false);
  FiscalJournal journal;
  printer.add_fault({"LCL", 1, 1, Act::DropAfter});
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(printed()));
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(repeated()));
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

TEST(ElzabSerial, QuietLineAtAnItemIsInterruptedAndPrintedOnceLater) {
  sim::ElzabPrinter printer;
  const auto opener =
      fiscal::fiscal_link_opener({"elzab_stx", "E", config::FiscalSerial{printer.open_pty(), 9600}});
  const fiscal::Connect connect = connect_elzab(opener, false);
  FiscalJournal journal;
  printer.add_fault({"LIT", 2, 1, Act::DropAfter});
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(interrupted("no reply")));
  EXPECT_EQ(printer.state().cancelled, 1u);
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(printed()));
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

}  // namespace
