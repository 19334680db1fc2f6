// The Posnet driver's jobs under the job routine, over a printer whose every reply is fuzzed:
// see fiscal_job.hpp for the rules every job keeps.

#include <memory>

#include "bridge/fiscal/posnet.hpp"
#include "fiscal_job.hpp"
#include "fuzz.hpp"
#include "recorded_conversation.hpp"
#include "sim/posnet_printer.hpp"

namespace {

using fuzz::Action;
using sim::FaultAction;

// Tokens start at a fixed value, so that a recorded conversation replays the same.
fiscal::DriverBuilder builder(const fuzz::JobChoice&) {
  return [](device::DeviceLinkPtr link) -> fiscal::DriverPtr {
    auto driver = std::make_unique<posnet::PosnetDriver>(std::move(link), fuzz::instant_waits());
    driver->set_token(0);
    return driver;
  };
}

std::string seed(Action action, std::uint8_t options = 0, sim::PosnetState state = {},
                 std::vector<sim::Fault> faults = {}) {
  return fuzz::recorded_seed<sim::PosnetWire>(fuzz::choice_bytes(action, options, 100, 7), builder,
                                              std::move(state), std::move(faults));
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  sim::PosnetState slow_report;
  slow_report.report_delay = 2;
  sim::PosnetState open_receipt;
  open_receipt.transaction_open = true;
  sim::PosnetState printed_since;
  printed_since.receipt_counter = 101;
  return {
      seed(Action::Status),
      seed(Action::Drawer),
      seed(Action::Nonfiscal),
      seed(Action::DailyReport, 0, slow_report),
      seed(Action::Receipt),
      seed(Action::Receipt, fuzz::kDiscount | fuzz::kChange | fuzz::kCashier | fuzz::kTwoLines),
      seed(Action::Receipt, fuzz::kCard | fuzz::kBuyerNip | fuzz::kNoOrderId, open_receipt),
      seed(Action::Receipt, 0, {}, {{"trend", 1, 3, FaultAction::Busy}}),
      seed(Action::Receipt, 0, {}, {{"trline", 1, 1, FaultAction::PaperOut}}),
      seed(Action::Receipt, 0, {}, {{"trpayment", 1, 1, FaultAction::Refuse, "2006"}}),
      seed(Action::Receipt, 0, {}, {{"trend", 1, 1, FaultAction::DropAfter}}),
      seed(Action::Receipt, 0, {}, {{"trline", 1, 1, FaultAction::DropBefore}}),
      seed(Action::Receipt, 0, {}, {{"", 3, 1, FaultAction::Noise}, {"", 5, 1, FaultAction::StaleReply}}),
      seed(Action::ReceiptAfterCounterMark),
      seed(Action::ReceiptAfterCounterMark, fuzz::kChecked, printed_since),
      seed(Action::ReceiptAfterClosingMark, 0, printed_since),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_job(fuzz::text(data, size), builder);
  return 0;
}
