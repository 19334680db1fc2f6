// Every request of a Posnet receipt meets every fault, over a real TCP link to the
// simulated printer: the reply the page gets, what the journal keeps, and that sending the
// same order again prints at most one receipt and reports it only when it was printed.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/posnet.hpp"
#include "sim/posnet_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalJournal;
using fiscal::ReceiptMark;
using nlohmann::json;
using sim::PosnetFault;
using test_support::interrupted;
using test_support::plain_failure;
using test_support::uncertain_failure;
using Act = sim::PosnetFaultAction;

constexpr std::uint32_t kRefusal = 2803;  // a printer error the driver reports as it is
constexpr unsigned kEveryRetry = 100000;  // a busy printer that stays busy past the deadline
const std::string kClosed = "printer closed the connection";

fiscal::Waits short_waits() {
  fiscal::Waits waits;
  waits.timeout = 2s;  // generous for a simulator; only silent requests wait it out
  waits.long_timeout = 2s;
  waits.busy_pause = 1ms;
  waits.busy_window = 100ms;
  waits.poll_interval = 1ms;
  return waits;
}

// Two lines, paid by card 500 and cash 300 with 200 change: three payments.
fiscal::Job sale() {
  return test_support::two_line_sale();
}

std::string printed() {
  return R"({"ok":true,"receipt_number":"101","unique_no":"ABC12345678","qr":null,"buyer_nip":false})";
}
std::string repeated() {
  return R"({"ok":true,"receipt_number":"101","repeated":true})";
}

struct Row {
  std::string command;  // without "!"
  unsigned occurrence;
  std::vector<Act> faults;
  std::string reply;
  std::optional<std::uint32_t> number;  // the journal's receipt number afterwards
  int mark_kind;                        // the journal's mark afterwards
};

// The kinds of mark the journal may keep.
constexpr int kNone = 0;
constexpr int kCounter = 1;
constexpr int kClosing = 2;

int kind_of(const std::optional<ReceiptMark>& mark) {
  if (!mark) return kNone;
  return std::holds_alternative<fiscal::ClosingMark>(*mark) ? kClosing : kCounter;
}

// Before the mark nothing was opened: every failure is plain.
void before_mark(std::vector<Row>& rows, const std::string& command, unsigned occurrence, bool paper_opens) {
  rows.push_back(
      {command, occurrence, {Act::DropBefore}, plain_failure("printer_offline", kClosed), {}, kNone});
  rows.push_back(
      {command, occurrence, {Act::DropAfter}, plain_failure("printer_offline", kClosed), {}, kNone});
  rows.push_back(
      {command, occurrence, {Act::Busy}, plain_failure("printer_busy", "frame error 14"), {}, kNone});
  rows.push_back({command, occurrence, {Act::Refuse}, plain_failure("printer_error", "2803"), {}, kNone});
  // Paper running out before the mechanism check is found by it; later, the printer refuses
  // to open the receipt after the mark was taken, which cannot be told from a refusal later on.
  rows.push_back(
      paper_opens
          ? Row{command, occurrence, {Act::PaperOut}, uncertain_failure("printer_error", "50"), {}, kCounter}
          : Row{command, occurrence, {Act::PaperOut}, plain_failure("paper_out", ""), {}, kNone});
}

// Between opening and closing: a lost link is settled by asking the printer again.
void while_open(std::vector<Row>& rows, const std::string& command, unsigned occurrence) {
  rows.push_back({command, occurrence, {Act::DropBefore}, interrupted(kClosed), {}, kCounter});
  rows.push_back({command, occurrence, {Act::DropAfter}, interrupted(kClosed), {}, kCounter});
  rows.push_back(
      {command, occurrence, {Act::Busy}, uncertain_failure("printer_busy", "frame error 14"), {}, kCounter});
  rows.push_back(
      {command, occurrence, {Act::Refuse}, uncertain_failure("printer_error", "2803"), {}, kCounter});
  rows.push_back(
      {command, occurrence, {Act::PaperOut}, uncertain_failure("printer_error", "50"), {}, kCounter});
}

std::vector<Row> matrix() {
  std::vector<Row> rows;
  before_mark(rows, "sid", 1, false);
  before_mark(rows, "scomm", 1, false);  // device information
  before_mark(rows, "vatget", 1, false);
  before_mark(rows, "sprn", 1, false);
  before_mark(rows, "scomm", 2, true);  // transaction flag
  before_mark(rows, "scnt", 1, true);   // counter before the receipt
  while_open(rows, "trinit", 1);
  while_open(rows, "trline", 1);
  while_open(rows, "trline", 2);
  while_open(rows, "trpayment", 1);
  while_open(rows, "trpayment", 2);
  while_open(rows, "trpayment", 3);
  // The link goes quiet while the paper runs out: the driver asks the mechanism and learns it.
  rows.push_back({"trline", 2, {Act::PaperOut, Act::Silent}, plain_failure("paper_out", ""), {}, kCounter});
  rows.push_back({"trend", 1, {Act::DropBefore}, interrupted(kClosed), {}, kClosing});
  rows.push_back({"trend", 1, {Act::DropAfter}, printed(), 101, kClosing});
  rows.push_back({"trend", 1, {Act::Silent}, interrupted("no reply"), {}, kClosing});
  rows.push_back(
      {"trend", 1, {Act::Busy}, uncertain_failure("printer_busy", "frame error 14"), {}, kClosing});
  rows.push_back({"trend", 1, {Act::Refuse}, uncertain_failure("printer_error", "2803"), {}, kClosing});
  rows.push_back({"trend", 1, {Act::PaperOut}, uncertain_failure("printer_error", "50"), {}, kClosing});
  // The counter after closing: the receipt is out whatever happens to this request.
  rows.push_back({"scnt", 2, {Act::DropBefore}, printed(), 101, kClosing});
  rows.push_back({"scnt", 2, {Act::DropAfter}, printed(), 101, kClosing});
  rows.push_back({"scnt",
                  2,
                  {Act::Busy},
                  uncertain_failure("paragon_uncertain", "closing accepted, then printer_busy frame error 14"),
                  {},
                  kClosing});
  rows.push_back({"scnt",
                  2,
                  {Act::Refuse},
                  uncertain_failure("paragon_uncertain", "closing accepted, then printer_error 2803"),
                  {},
                  kClosing});
  rows.push_back({"scnt", 2, {Act::PaperOut}, printed(), 101, kNone});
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
  std::string name = row.command + std::to_string(row.occurrence);
  for (Act act : row.faults) name += act_name(act);
  return name;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row_name(row);
}

class ReceiptMatrix : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    opener = fiscal::fiscal_link_opener(
        {"posnet", "simulated", config::Network{"127.0.0.1", printer.listen_tcp()}});
  }

  json send(const fiscal::Job& job) {
    return fiscal::run_job(test_support::connect_with<posnet::PosnetDriver>(opener, short_waits()), job,
                           journal, 5s);
  }

  sim::PosnetPrinter printer;
  fiscal::LinkOpener opener;
  FiscalJournal journal;
};

TEST_P(ReceiptMatrix, NeverPrintsTwiceNorReportsAnUnprintedReceipt) {
  const Row& row = GetParam();
  for (Act act : row.faults) {
    const bool lasting = act == Act::Busy || act == Act::Silent;
    printer.add_fault(PosnetFault{row.command, row.occurrence, lasting ? kEveryRetry : 1, act,
                                  act == Act::Refuse ? kRefusal : 0});
  }

  const json first = send(sale());
  EXPECT_EQ(first, json::parse(row.reply));
  EXPECT_EQ(journal.order_id, "order-17");
  EXPECT_EQ(journal.receipt_number, row.number);
  EXPECT_EQ(kind_of(journal.mark), row.mark_kind);
  if (journal.mark) {
    EXPECT_EQ(fiscal::counter_before(*journal.mark), 100u);
  }
  const auto told = test_support::read_first_reply(first);
  test_support::expect_receipts_as_told(printer, told);

  // The page sends the same order again once the printer is well.
  printer.clear_faults();
  printer.modify([](sim::PosnetState& state) { state.mechanism = 0; });
  test_support::expect_resends_print_once([this] { return send(sale()); }, told, printed(), repeated());

  ASSERT_NO_FATAL_FAILURE(
      test_support::expect_one_closed_receipt(printer, &sim::PosnetState::transaction_open, 101u));
  EXPECT_EQ(journal.receipt_number, 101u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReceiptMatrix, testing::ValuesIn(matrix()),
                         [](const auto& info) { return row_name(info.param); });

// The same over a serial line: a pseudo-terminal that goes quiet when the printer "drops"
// it, so the driver learns of the loss by its reply timeout.
TEST(ReceiptMatrixSerial, QuietLineAtTheClosingRequestIsSettledByTheCheck) {
  sim::PosnetPrinter printer;
  const auto opener =
      fiscal::fiscal_link_opener({"posnet", "simulated", config::FiscalSerial{printer.open_pty(), 9600}});
  fiscal::Waits waits = short_waits();
  waits.timeout = 1s;
  waits.long_timeout = 1s;
  const fiscal::Connect connect = test_support::connect_with<posnet::PosnetDriver>(opener, waits);
  FiscalJournal journal;
  printer.add_fault({"trend", 1, 1, Act::DropAfter, 0});
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(printed()));
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s), json::parse(repeated()));
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

}  // namespace
