// Every request of a Novitus receipt meets every fault, over a real TCP link to the simulated
// printer: the reply the page gets, what the journal keeps, and that sending the same order
// again prints at most one receipt and reports it only when it was printed.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/novitus.hpp"
#include "sim/novitus_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalJournal;
using fiscal::ReceiptMark;
using nlohmann::json;
using sim::NovitusFault;
using test_support::interrupted;
using test_support::plain_failure;
using test_support::uncertain_failure;
using Act = sim::NovitusFaultAction;

const std::string kClosed = "printer closed the connection";

// Two lines, paid by card 500 and cash 300 with 200 change: two payments.
fiscal::Job sale() {
  return test_support::two_line_sale();
}

std::string printed() {
  return R"({"ok":true,"receipt_number":"42","unique_no":"NOV98765432","qr":null,"buyer_nip":false})";
}
std::string repeated() {
  return R"({"ok":true,"receipt_number":"42","repeated":true})";
}

using test_support::Transport;

struct Row {
  std::string request;  // "name" or "name/action"
  unsigned occurrence;
  Act fault;
  std::string reply;
  bool marked;  // the journal keeps the mark afterwards
  Transport transport = Transport::Tcp;
  std::vector<NovitusFault> also = {};  // further faults of the same run
};

// Before the mark nothing was opened: every failure is plain. The printer answers none of the
// requests it refuses here, which is silence to the driver.
void before_mark(std::vector<Row>& rows, const std::string& request, unsigned occurrence) {
  rows.push_back({request, occurrence, Act::DropBefore, plain_failure("printer_offline", kClosed), false});
  rows.push_back({request, occurrence, Act::DropAfter, plain_failure("printer_offline", kClosed), false});
  rows.push_back({request, occurrence, Act::Silent, plain_failure("printer_offline", "no reply"), false});
}

// What the page hears for one request of the receipt's packets.
struct PacketOutcomes {
  std::string dropped_after = interrupted(kClosed);
  std::string busy = uncertain_failure("printer_busy", "1034");
  std::string refused = uncertain_failure("printer_error", "42");
  std::string silent;
  bool silent_marked = true;
};

void in_packets(std::vector<Row>& rows, const std::string& request, unsigned occurrence,
                const PacketOutcomes& o) {
  rows.push_back({request, occurrence, Act::DropBefore, interrupted(kClosed), true});
  rows.push_back({request, occurrence, Act::DropAfter, o.dropped_after, true});
  rows.push_back({request, occurrence, Act::Busy, o.busy, true});
  rows.push_back({request, occurrence, Act::Refuse, o.refused, true});
  rows.push_back({request, occurrence, Act::PaperOut, plain_failure("paper_out", ""), true});
  rows.push_back({request, occurrence, Act::MechanismFault, uncertain_failure("printer_error", "9"), true});
  rows.push_back({request, occurrence, Act::Silent, o.silent, o.silent_marked});
}

std::vector<Row> matrix() {
  std::vector<Row> rows;
  before_mark(rows, "deviceinfo/general", 1);
  before_mark(rows, "info/checkout", 1);  // device information
  before_mark(rows, "taxrates/get", 1);
  before_mark(rows, "dle", 1);
  before_mark(rows, "info/transaction", 1);
  before_mark(rows, "info/checkout", 2);  // the counter before the receipt
  // Refused at the opening, the printer has no transaction to take the items; ignored, the
  // items are refused one by one for want of it.
  in_packets(rows, "receipt/begin", 1, {.silent = uncertain_failure("printer_error", "1")});
  // A refused item leaves the transaction open without it; the close then does not add up.
  const auto totals = uncertain_failure("totals_mismatch", "printer error 17");
  for (unsigned item : {1u, 2u})
    in_packets(rows, "item", item, {.busy = totals, .refused = totals, .silent = totals});
  // A payment the printer ignores does not keep it from closing the receipt.
  for (unsigned payment : {1u, 2u}) {
    in_packets(rows, "payment/add", payment, {.silent = printed(), .silent_marked = false});
  }
  // Once the close is carried out the receipt is printed, whatever happens to the link.
  in_packets(
      rows, "receipt/close", 1,
      {.dropped_after = printed(), .silent = uncertain_failure("printer_error", "receipt not closed")});
  rows.push_back({"info/transaction", 2, Act::DropBefore, interrupted(kClosed), true});
  rows.push_back({"info/transaction", 2, Act::DropAfter, interrupted(kClosed), true});
  rows.push_back({"info/transaction", 2, Act::Silent, interrupted("no reply"), true});
  rows.push_back({"info/lasttransaction", 1, Act::DropBefore, printed(), true});
  rows.push_back({"info/lasttransaction", 1, Act::DropAfter, printed(), true});
  rows.push_back({"info/lasttransaction", 1, Act::Silent, printed(), true});
  // The link breaks after the closing packet, and the printer's answer to the check that
  // follows cannot be read whole: the receipt may be out, so the page must not print it again
  // on a guess.
  for (const Transport transport : {Transport::Tcp, Transport::Pty}) {
    for (const std::string attribute : {"state", "systemno"}) {
      rows.push_back({"info/lasttransaction", 1, Act::DropBefore,
                      uncertain_failure("paragon_uncertain", "last transaction without " + attribute), true,
                      transport, {{"info/lasttransaction", 2, 1, Act::Incomplete, "", attribute}}});
    }
  }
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
    case Act::MechanismFault:
      return "MechanismFault";
    case Act::Refuse:
      return "Refuse";
    case Act::Noise:
      return "Noise";
    case Act::StaleReply:
      return "StaleReply";
    case Act::Silent:
      return "Silent";
    case Act::Incomplete:
      return "Incomplete";
  }
  return "Unknown";
}

std::string row_name(const Row& row) {
  std::string name = row.request + std::to_string(row.occurrence) + act_name(row.fault);
  for (const auto& fault : row.also) {
    name += "_then_" + fault.request + std::to_string(fault.occurrence) + act_name(fault.action) + fault.attribute;
  }
  if (row.transport == Transport::Pty) name += "_Pty";
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << row_name(row);
}

class NovitusReceiptMatrix : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test_support::serve_printer(printer, GetParam().transport, "novitus_xml", opener));
  }

  json send(const fiscal::Job& job) {
    // Generous for a simulator; only silent requests wait it out.
    fiscal::Waits waits;
    waits.timeout = 2s;
    waits.long_timeout = 2s;
    waits.poll_interval = 1ms;
    return fiscal::run_job(test_support::connect_with<novitus::NovitusDriver>(opener, waits), job, journal, 5s);
  }

  sim::NovitusPrinter printer;
  fiscal::LinkOpener opener;
  FiscalJournal journal;
};

TEST_P(NovitusReceiptMatrix, NeverPrintsTwiceNorReportsAnUnprintedReceipt) {
  const Row& row = GetParam();
  printer.add_fault(
      NovitusFault{row.request, row.occurrence, 1, row.fault, row.fault == Act::Refuse ? "42" : ""});
  for (const auto& fault : row.also) printer.add_fault(fault);

  const json first = send(sale());
  EXPECT_EQ(first, json::parse(row.reply));
  EXPECT_EQ(journal.order_id, "order-17");
  const auto told = test_support::read_first_reply(first);
  EXPECT_EQ(journal.receipt_number, told.printed ? std::optional<std::uint32_t>(42) : std::nullopt);
  EXPECT_EQ(journal.mark, row.marked ? std::optional<ReceiptMark>(fiscal::CounterMark{41}) : std::nullopt);
  test_support::expect_receipts_as_told(printer, told);

  // The page sends the same order again once the printer is well.
  printer.clear_faults();
  printer.modify([](sim::NovitusState& state) {
    state.paper_out = false;
    state.mechanism_fault = false;
    state.last_error = "0";
  });
  test_support::expect_resends_print_once([this] { return send(sale()); }, told, printed(), repeated());

  ASSERT_NO_FATAL_FAILURE(
      test_support::expect_one_closed_receipt(printer, &sim::NovitusState::transaction_open, 42u));
  EXPECT_EQ(journal.receipt_number, 42u);
}

INSTANTIATE_TEST_SUITE_P(Faults, NovitusReceiptMatrix, testing::ValuesIn(matrix()),
                         [](const auto& info) { return row_name(info.param); });

}  // namespace
