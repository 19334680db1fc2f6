// Fiscal jobs on the simulated Novitus printer through the job routine, as the server and the
// settings window run them: every action, and the receipt with the memory of the last order
// (printed, repeated, interrupted, uncertain).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/factory.hpp"
#include "bridge/fiscal/novitus.hpp"
#include "sim/novitus_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalJournal;
using fiscal::ReceiptMark;
using nlohmann::json;
using Act = sim::FaultAction;

using test_support::Transport;

// Builds a job that carries only the action name, with no lines and every other field at its
// default. So the "receipt" job in the action test reaches the printer empty and comes back as
// bad_job.
fiscal::Job job_of(std::string action) {
  fiscal::Job job;
  job.action = enums::Choice<fiscal::JobAction>(std::move(action));
  return job;
}

// The two-line sale, for `order_id`.
fiscal::Job sale(std::optional<std::string> order_id = "order-17") {
  fiscal::Job job = test_support::two_line_sale();
  // Replaces whatever order id the shared sale carries. Passing std::nullopt sends a receipt with
  // no order at all, which the own-systemno test depends on.
  job.order_id = std::move(order_id);
  return job;
}

// The reply for a receipt printed by this job. Its default of 42 follows from the simulator's
// counter: the journal marks 41 before the receipt, the close makes it 42, and the next order
// prints 43.
json printed(std::uint32_t number = 42) {
  return {{"ok", true},
          {"receipt_number", std::to_string(number)},
          {"unique_no", "NOV98765432"},
          {"qr", nullptr},
          {"buyer_nip", false}};
}

// The reply when the journal already holds this order's receipt number. Unlike a printed reply, it
// carries no unique_no, qr or buyer_nip.
json repeated(std::uint32_t number = 42) {
  return {{"ok", true}, {"receipt_number", std::to_string(number)}, {"repeated", true}};
}

json error_of(const std::string& code, const std::string& detail, bool uncertain = false) {
  json reply{{"ok", false}, {"error", code}, {"detail", detail}};
  // The key is added only for uncertain failures, so a plain failure has no "uncertain" key at all
  // rather than a false one.
  if (uncertain) reply["uncertain"] = true;
  return reply;
}

// Each test of this fixture runs once per transport, pty and tcp, through the instantiation at the
// end of the file.
class NovitusJob : public testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    // Fills fiscal_printer with a novitus_xml config named "N" that reaches the simulator over the
    // chosen transport. If that fails, the test stops here.
    ASSERT_NO_FATAL_FAILURE(
        test_support::serve_printer(printer, GetParam(), "novitus_xml", fiscal_printer, "N"));
  }

  // A fresh connector is built per job, so every send opens its own link. The journal member stays
  // the same across sends, which is what lets a second send of the same order come back as
  // repeated or be checked first.
  json send(const fiscal::Job& job) {
    return fiscal::run_job(fiscal::printer_connector(fiscal_printer, test_support::simulator_waits()), job,
                           journal, 10s)
        .reply;
  }

  std::string lost_link_text() const { return test_support::lost_link_detail(GetParam()); }

  sim::NovitusPrinter printer;
  config::FiscalConfig fiscal_printer;
  // Shared by every send in one test, so state left by one job decides how the next job of the
  // same order is handled.
  FiscalJournal journal;
};

TEST_P(NovitusJob, StatusThroughTheProtocolDispatch) {
  // Both flags surface in the reply as receipt_open and daily_report_due.
  printer.modify([](sim::NovitusState& s) {
    s.transaction_open = true;
    s.report_due = true;
  });
  // The model name holds non-ASCII characters written as escapes; the comparison is on the decoded
  // JSON strings.
  const json expected{
      {"ok", true},
      {"model", "Novitus Deon \u0141\u00f3d\u017a"},
      {"firmware", "4.02"},
      {"unique_no", "NOV98765432"},
      {"online", true},
      {"rates",
       {{"A", "23,00"}, {"B", "8,00"}, {"C", "5,00"}, {"D", "0,00"}, {"E", "="}, {"F", "?"}, {"G", "?"}}},
      {"receipt_open", true},
      {"daily_report_due", true},
      {"paper_out", false}};
  // Runs through the config-level entry rather than send, so the protocol is chosen from
  // "novitus_xml" in the config.
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("status"), journal, 5s).reply, expected);
  // info/checkout is asked twice: right after the device information, and again as the last
  // request.
  EXPECT_EQ(printer.commands(),
            (std::vector<std::string>{"deviceinfo/general", "info/checkout", "taxrates/get", "dle",
                                      "info/transaction", "info/lasttransaction", "info/checkout"}));
  EXPECT_EQ(journal, FiscalJournal{});
}

TEST_P(NovitusJob, DrawerPrintoutReportAndOtherActions) {
  EXPECT_EQ(send(job_of("drawer")), json({{"ok", true}}));
  auto printout = job_of("nonfiscal");
  printout.lines = {"Hello", "World"};
  EXPECT_EQ(send(printout), json({{"ok", true}}));
  // Report "8" matches the report_counter the simulator holds afterwards.
  EXPECT_EQ(send(job_of("daily_report")), json({{"ok", true}, {"report_number", "8"}}));
  // Neither action is carried out here: "print" and an empty "receipt" both fail as bad_job with
  // no detail.
  EXPECT_EQ(send(job_of("print")), json({{"ok", false}, {"error", "bad_job"}}));
  EXPECT_EQ(send(job_of("receipt")), json({{"ok", false}, {"error", "bad_job"}}));
  const auto state = printer.state();
  EXPECT_EQ(state.drawer_opened, 1u);
  EXPECT_EQ(state.printouts, (std::vector<std::vector<std::string>>{{"Hello", "World"}}));
  EXPECT_EQ(state.report_counter, 8u);
  // None of these actions touch the journal; only receipts do.
  EXPECT_EQ(journal, FiscalJournal{});
}

TEST_P(NovitusJob, ReceiptThenTheSameOrderIsRepeatedFromMemory) {
  EXPECT_EQ(send(sale()), printed());
  // After a clean print the journal holds the order and number 42 but no mark.
  EXPECT_EQ(journal, (FiscalJournal{"order-17", 42u, std::nullopt}));
  const auto asked = printer.commands().size();
  EXPECT_EQ(send(sale()), repeated());
  // The repeat is answered from the journal alone; the request log does not grow.
  EXPECT_EQ(printer.commands().size(), asked) << "the printer is not asked";
  EXPECT_EQ(send(sale("order-18")), printed(43));
  EXPECT_EQ(printer.state().receipts.size(), 2u);
}

TEST_P(NovitusJob, LinkLostBeforeTheCloseIsInterruptedAndPrintedOnceLater) {
  printer.add_fault({"receipt/close", 1, 1, Act::DropBefore});
  // The same lost close reads differently per transport. Over tcp it is plainly interrupted; over
  // pty it is an uncertain "receipt not closed".
  EXPECT_EQ(send(sale()), GetParam() == Transport::Tcp
                              ? error_of("interrupted", "printer closed the connection")
                              : error_of("printer_error", "receipt not closed", true));
  // The mark of 41 stays with no receipt number, so the next send checks the printer before it
  // prints.
  EXPECT_EQ(journal, (FiscalJournal{"order-17", std::nullopt, ReceiptMark(fiscal::CounterMark{41})}));
  EXPECT_TRUE(printer.state().receipts.empty());
  // The check finds nothing printed since the mark, so this send prints 42, and the one after is
  // repeated.
  EXPECT_EQ(send(sale()), printed());
  EXPECT_EQ(send(sale()), repeated());
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

TEST_P(NovitusJob, LinkLostAfterTheCloseIsSettledAsPrinted) {
  printer.add_fault({"info/lasttransaction", 1, 1, Act::DropAfter});
  EXPECT_EQ(send(sale()), printed());
  // Here the journal keeps both the number and the mark.
  EXPECT_EQ(journal, (FiscalJournal{"order-17", 42u, ReceiptMark(fiscal::CounterMark{41})}));
  EXPECT_EQ(send(sale()), repeated());
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

// A printer that writes a system number of its own on a receipt sent without one: the check
// after the lost link knows the receipt by its number alone.
TEST_P(NovitusJob, LinkLostAfterTheCloseOfAReceiptWithoutOrderIsSettledAsPrinted) {
  printer.modify([](sim::NovitusState& s) { s.own_systemno = "K/000042"; });
  printer.add_fault({"info/lasttransaction", 1, 1, Act::DropAfter});
  EXPECT_EQ(send(sale(std::nullopt)), printed());
  // With no order id the journal holds only the number and the mark, yet the check still settles
  // the receipt as printed.
  EXPECT_EQ(journal, (FiscalJournal{std::nullopt, 42u, ReceiptMark(fiscal::CounterMark{41})}));
  EXPECT_EQ(printer.state().receipts.size(), 1u);
  EXPECT_EQ(printer.state().last_systemno, "K/000042");
}

TEST_P(NovitusJob, PaperOutAfterTheMarkIsPlainAndChecksFirstNextTime) {
  // Hits the second item, after the mark has been written.
  printer.add_fault({"item", 2, 1, Act::PaperOut});
  // The reply is plain, yet the mark stays, as the next line shows.
  EXPECT_EQ(send(sale()), error_of("paper_out", ""));
  EXPECT_EQ(journal, (FiscalJournal{"order-17", std::nullopt, ReceiptMark(fiscal::CounterMark{41})}));
  printer.modify([](sim::NovitusState& s) { s.paper_out = false; });
  EXPECT_EQ(send(sale()), printed());
  const auto requests = printer.commands();
  // Three checks in all across both jobs; the second job checks before it prints.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "info/lasttransaction"), 3)
      << "the second job checks the printer before it prints";
}

TEST_P(NovitusJob, RefusedCloseIsUncertain) {
  printer.add_fault({"receipt/close", 1, 1, Act::Refuse, "17"});
  // The refusal code 17 on the close comes back as an uncertain totals_mismatch.
  EXPECT_EQ(send(sale()), error_of("totals_mismatch", "printer error 17", true));
  EXPECT_EQ(journal.mark, (ReceiptMark(fiscal::CounterMark{41})));
  EXPECT_EQ(send(sale()), printed());
  // The refused receipt is cancelled once in all, and the second send prints.
  EXPECT_EQ(printer.state().cancelled, 1u) << "the refused receipt was cancelled, once";
}

TEST_P(NovitusJob, ReceiptsTheCheckCannotTellAreLeftToThePage) {
  // The mark of 39 sits two receipts behind the counter the simulator closes next.
  journal = FiscalJournal{"order-17", std::nullopt, ReceiptMark(fiscal::CounterMark{39})};
  // Two receipts were closed since the mark, the last one for another order.
  printer.modify([](sim::NovitusState& s) { s.last_systemno = "order-9"; });
  EXPECT_EQ(send(sale())["error"], "paragon_uncertain");
  // A second send is uncertain again, and still prints nothing.
  EXPECT_EQ(send(sale())["uncertain"], true);
  EXPECT_TRUE(printer.state().receipts.empty());
  auto vouched = sale();
  // With checked set, the job prints despite the marks it cannot settle.
  vouched.checked = true;
  EXPECT_EQ(send(vouched), printed());
}

// Over TCP the loss is seen at once; the second link then cannot be opened.
TEST(NovitusJobTcp, ReconnectFailureLeavesTheReceiptUncertain) {
  sim::NovitusPrinter printer;
  const auto opener =
      fiscal::fiscal_link_opener({"novitus_xml", "N", config::Network{"127.0.0.1", printer.listen_tcp()}});
  int opened = 0;
  // The first call opens a real link; every later call fails with NotFound. The reconnect after
  // the dropped close therefore fails.
  const fiscal::LinkOpener flaky = [&]() -> Result<device::DeviceLinkPtr, device::IoError> {
    if (++opened > 1)
      return fail(device::IoError(device::IoError::Kind::NotFound, "unknown printer address"));
    return opener();
  };
  const auto through = [&](const fiscal::LinkOpener& links) {
    // Builds a NovitusDriver connector over whichever opener is given, so the same journal can be
    // run first with the flaky opener and then with the working one.
    return test_support::connect_with<novitus::NovitusDriver>(links, test_support::simulator_waits());
  };
  printer.add_fault({"receipt/close", 1, 1, Act::DropAfter});
  FiscalJournal journal;
  EXPECT_EQ(fiscal::run_job(through(flaky), sale(), journal, 10s).reply,
            error_of("printer_offline", "unknown printer address", true));
  EXPECT_EQ(journal, (FiscalJournal{"order-17", std::nullopt, ReceiptMark(fiscal::CounterMark{41})}));
  EXPECT_EQ(fiscal::run_job(through(opener), sale(), journal, 10s).reply, printed())
      << "the next job finds the receipt on the printer";
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

TEST(NovitusJobDispatch, UnreachablePrinterIsOffline) {
  const fiscal::LinkOpener opener = []() -> Result<device::DeviceLinkPtr, device::IoError> {
    return fail(device::IoError(device::IoError::Kind::NotFound, "unknown printer address"));
  };
  // A fresh journal for each action. Even the unknown "bogus" comes back as printer_offline, not
  // bad_job, when no link can be opened.
  for (const char* action : {"status", "receipt", "bogus"}) {
    FiscalJournal journal;
    EXPECT_EQ(fiscal::run_job(test_support::connect_with<novitus::NovitusDriver>(opener, fiscal::Waits{}),
                              job_of(action), journal, 5s)
                  .reply,
              error_of("printer_offline", "unknown printer address"))
        << action;
  }
}

// Names each instance after its transport, so the test names tell pty and tcp runs apart.
INSTANTIATE_TEST_SUITE_P(Transports, NovitusJob, testing::Values(Transport::Pty, Transport::Tcp),
                         [](const auto& info) { return test_support::transport_name(info.param); });

}  // namespace
