// Fiscal jobs on the simulated Posnet printer through the public entry, as the server and
// the settings window run them: the status built from the mechanism state and the
// transaction flag, the refused non-fiscal printout, the daily report.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/factory.hpp"
#include "sim/posnet_printer.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Commands = std::vector<std::string>;

// The lines matter only for "nonfiscal"; the other actions here leave them empty.
fiscal::Job job_of(std::string action, std::vector<std::string> lines = {}) {
  fiscal::Job job;
  job.action = enums::Choice<fiscal::JobAction>(std::move(action));
  job.lines = std::move(lines);
  return job;
}

// Among the status cases only these two fields vary. Every other field is fixed by the simulator's
// defaults.
json status_of(bool receipt_open, bool paper_out) {
  return {{"ok", true},
          {"model", "POSNET THERMAL HD ONLINE"},
          {"firmware", "1.02"},
          {"unique_no", "ABC12345678"},
          {"online", true},
          {"rates",
           {{"A", "23,00"}, {"B", "8,00"}, {"C", "5,00"}, {"D", "0,00"}, {"E", "="}, {"F", "?"}, {"G", "?"}}},
          {"receipt_open", receipt_open},
          {"daily_report_due", false},
          {"paper_out", paper_out}};
}

// Each case sets up the simulator's state, adds its faults, and gives the expected reply along
// with the exact requests the printer must have seen, in order.
struct StatusCase {
  const char* name;
  std::function<void(sim::PosnetState&)> state;
  std::vector<sim::Fault> faults;
  json reply;
  Commands commands;
};

// The request log of a status run with no faults: scomm appears twice, the second time after the
// mechanism query.
const Commands kFullStatus = {"sid", "scomm", "vatget", "!sprn", "scomm"};

// Lets gtest print a case by its name in failure messages instead of dumping its bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class PosnetStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(PosnetStatus, IsBuiltFromTheMechanismAndTheTransaction) {
  const StatusCase& c = GetParam();
  sim::PosnetPrinter printer;
  // The mutator runs on the simulator before any fault is added or the link is opened.
  printer.modify(c.state);
  for (const auto& fault : c.faults) printer.add_fault(fault);
  const config::FiscalConfig fiscal_printer{"posnet", "P",
                                            config::Network{"127.0.0.1", printer.listen_tcp()}};
  fiscal::FiscalJournal journal;
  // A status is read through the config-level entry over tcp and must leave the journal empty, as
  // checked below.
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("status"), journal, 5s).reply, c.reply);
  EXPECT_EQ(printer.commands(), c.commands);
  EXPECT_EQ(journal, fiscal::FiscalJournal{});
}

// Mechanism values 4 and 5 both give paper_out, while 1 does not. In the two refused cases the
// refusal code 2803 comes back as the printer_error detail, and the request log shows how far each
// run got before it stopped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosnetStatus,
    testing::Values(StatusCase{"Ready", [](sim::PosnetState&) {}, {}, status_of(false, false), kFullStatus},
                    StatusCase{"PaperOut4",
                               [](sim::PosnetState& s) { s.mechanism = 4; },
                               {},
                               status_of(false, true),
                               kFullStatus},
                    StatusCase{"PaperOut5",
                               [](sim::PosnetState& s) { s.mechanism = 5; },
                               {},
                               status_of(false, true),
                               kFullStatus},
                    StatusCase{"CoverOpenIsNoPaperOut",
                               [](sim::PosnetState& s) { s.mechanism = 1; },
                               {},
                               status_of(false, false),
                               kFullStatus},
                    StatusCase{"OpenTransaction",
                               [](sim::PosnetState& s) { s.transaction_open = true; },
                               {},
                               status_of(true, false),
                               kFullStatus},
                    // The transaction flag is asked only once the mechanism answered.
                    StatusCase{"MechanismRefused",
                               [](sim::PosnetState&) {},
                               {{"sprn", 1, 1, sim::FaultAction::Refuse, "2803"}},
                               {{"ok", false}, {"error", "printer_error"}, {"detail", "2803"}},
                               {"sid", "scomm", "vatget", "!sprn"}},
                    // Device information failing still lets the status query run; its error wins.
                    StatusCase{"InformationRefused",
                               [](sim::PosnetState&) {},
                               {{"sid", 1, 1, sim::FaultAction::Refuse, "2803"}},
                               {{"ok", false}, {"error", "printer_error"}, {"detail", "2803"}},
                               {"sid", "!sprn", "scomm"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal is decided without a single request to the simulator, as the empty command log
// shows.
TEST(PosnetJob, NonfiscalIsRefusedOnceThePrinterIsReachable) {
  sim::PosnetPrinter printer;
  const config::FiscalConfig fiscal_printer{"posnet", "P",
                                            config::Network{"127.0.0.1", printer.listen_tcp()}};
  fiscal::FiscalJournal journal;
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("nonfiscal", {"Thank you"}), journal, 5s).reply,
            json({{"ok", false},
                  {"error", "unsupported"},
                  {"detail", "POSNET printers only print predefined non-fiscal forms"}}));
  EXPECT_TRUE(printer.commands().empty());
}

TEST(PosnetJob, DailyReportAndDrawer) {
  sim::PosnetPrinter printer;
  // A delay of 1 lets the report finish within the 30s job timeout.
  printer.modify([](sim::PosnetState& s) { s.report_delay = 1; });
  const config::FiscalConfig fiscal_printer{"posnet", "P",
                                            config::Network{"127.0.0.1", printer.listen_tcp()}};
  fiscal::FiscalJournal journal;
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("daily_report"), journal, 30s).reply,
            json({{"ok", true}, {"report_number", "11"}}));
  EXPECT_EQ(fiscal::run_fiscal_job(fiscal_printer, job_of("drawer"), journal, 30s).reply,
            json({{"ok", true}}));
  // The drawer is opened once, by the second job over the same config.
  EXPECT_EQ(printer.state().drawer_opened, 1u);
}

// A report that does not finish within the job's timeout is reported, not waited for.
TEST(PosnetJob, DailyReportIsBoundByTheJobTimeout) {
  sim::PosnetPrinter printer;
  // With this delay and a 1ms job timeout, the report cannot finish in time. The job gives up with
  // printer_offline instead of waiting.
  printer.modify([](sim::PosnetState& s) { s.report_delay = 1000000; });
  const config::FiscalConfig fiscal_printer{"posnet", "P",
                                            config::Network{"127.0.0.1", printer.listen_tcp()}};
  fiscal::FiscalJournal journal;
  EXPECT_EQ(
      fiscal::run_fiscal_job(fiscal_printer, job_of("daily_report"), journal, 1ms).reply,
      json({{"ok", false}, {"error", "printer_offline"}, {"detail", "daily report not finished in time"}}));
}

}  // namespace
