// The Novitus XML driver's jobs under the job routine, over a printer whose every reply is
// fuzzed: see fiscal_job.hpp for the rules every job keeps. Requests that have no answer of
// their own (a receipt's packets, the drawer, a cancel) still take one reply of the script,
// which the driver reads only with its next request's.

#include <memory>

#include "bridge/fiscal/novitus.hpp"
#include "fiscal_job.hpp"
#include "fuzz.hpp"
#include "recorded_conversation.hpp"
#include "sim/novitus_printer.hpp"

namespace {

using fuzz::Action;
using sim::FaultAction;

fiscal::DriverBuilder builder(const fuzz::JobChoice&) {
  return [](device::DeviceLinkPtr link) -> fiscal::DriverPtr {
    return std::make_unique<novitus::NovitusDriver>(std::move(link), fuzz::instant_waits());
  };
}

std::string seed(Action action, std::uint8_t options = 0, sim::NovitusState state = {},
                 std::vector<sim::Fault> faults = {}) {
  return fuzz::recorded_seed<sim::NovitusWire>(fuzz::choice_bytes(action, options, 41), builder,
                                               std::move(state), std::move(faults));
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  sim::NovitusState slow_report;
  slow_report.report_delay = 2;
  sim::NovitusState open_receipt;
  open_receipt.transaction_open = true;
  open_receipt.lead_line_break = true;
  sim::NovitusState printed_since;
  printed_since.receipt_counter = 42;
  printed_since.last_number = 42;
  printed_since.last_systemno = "A-17";
  return {
      seed(Action::Status),
      seed(Action::Drawer),
      seed(Action::Nonfiscal),
      seed(Action::DailyReport, 0, slow_report),
      seed(Action::Receipt),
      seed(Action::Receipt, fuzz::kDiscount | fuzz::kChange | fuzz::kCashier | fuzz::kTwoLines),
      seed(Action::Receipt, fuzz::kCard | fuzz::kBuyerNip | fuzz::kNoOrderId, open_receipt),
      seed(Action::Receipt, 0, {}, {{"receipt/close", 1, 1, FaultAction::Busy}}),
      seed(Action::Receipt, 0, {}, {{"item", 1, 1, FaultAction::PaperOut}}),
      seed(Action::Receipt, 0, {}, {{"receipt/close", 1, 1, FaultAction::DropAfter}}),
      seed(Action::Receipt, 0, {}, {{"", 3, 1, FaultAction::Noise}, {"", 5, 1, FaultAction::StaleReply}}),
      seed(Action::ReceiptAfterCounterMark),
      seed(Action::ReceiptAfterCounterMark, fuzz::kChecked, printed_since),
      seed(Action::ReceiptAfterCounterMark, 0, printed_since),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_job(fuzz::text(data, size), builder);
  return 0;
}
