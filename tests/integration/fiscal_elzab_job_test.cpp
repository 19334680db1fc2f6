// Fiscal jobs on the simulated Elzab printer through the public entry, as the server runs
// them: status, drawer, printout and report, and a receipt on a printer reached over the
// network, which counts as shared. Every request of a receipt meeting every fault is in the
// receipt matrix.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/factory.hpp"
#include "sim/elzab_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalJournal;
using fiscal::ReceiptMark;
using nlohmann::json;
using test_support::plain_failure;
using test_support::uncertain_failure;
using Act = sim::FaultAction;

fiscal::Job job_of(std::string action, std::vector<std::string> lines = {}) {
  fiscal::Job job;
  job.action = enums::Choice<fiscal::JobAction>(std::move(action));
  job.lines = std::move(lines);
  return job;
}

// Total 800 in two lines, paid by card 500 and cash 300 with 200 change, by a known cashier.
fiscal::Job sale() {
  fiscal::Job job = test_support::two_line_sale();
  job.cashier = "Anna";
  return job;
}

config::FiscalConfig tcp_printer(sim::ElzabPrinter& printer) {
  return {"elzab_stx", "E", config::Network{"127.0.0.1", printer.listen_tcp()}};
}

TEST(ElzabJob, StatusThroughThePublicEntry) {
  sim::ElzabPrinter printer;
  printer.modify([](sim::ElzabState& s) { s.paper_out = true; });
  FiscalJournal journal;
  EXPECT_EQ(
      fiscal::run_fiscal_job(tcp_printer(printer), job_of("status"), journal, 5s).reply,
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
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("drawer"), journal, 30s).reply,
            json({{"ok", true}}));
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("nonfiscal", {"Thank you"}), journal, 30s).reply,
            json({{"ok", true}}));
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("daily_report"), journal, 30s).reply,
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
  EXPECT_EQ(fiscal::run_fiscal_job(tcp_printer(printer), job_of("drawer"), journal, 5s).reply,
            json::parse(plain_failure("printer_busy", "733")));
}

// Over the network other tills may share the printer: a receipt number that moved by one is
// not taken for this job's receipt, and the page hears that the outcome is unknown.
TEST(ElzabSharedPrinter, MovedNumberIsUncertainUntilThePageVouches) {
  sim::ElzabPrinter printer;
  FiscalJournal journal;
  // The factory takes a printer reached over the network for a shared one.
  const fiscal::Connect connect =
      fiscal::printer_connector(tcp_printer(printer), test_support::simulator_waits());
  printer.add_fault({"LCL", 1, 1, Act::DropAfter});
  const auto shared = uncertain_failure("paragon_uncertain", "printer 101, before 100, shared printer");
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s).reply, json::parse(shared));
  EXPECT_EQ(journal.mark, ReceiptMark(fiscal::CounterMark{100}));
  // Asked again, the printer still cannot tell; nothing is printed.
  EXPECT_EQ(fiscal::run_job(connect, sale(), journal, 5s).reply, json::parse(shared));
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

}  // namespace
