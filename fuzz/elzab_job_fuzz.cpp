// The Elzab STX driver's jobs under the job routine, over a printer whose every reply is
// fuzzed: see fiscal_job.hpp for the rules every job keeps.

#include <memory>

#include "bridge/fiscal/elzab.hpp"
#include "fiscal_job.hpp"
#include "fuzz.hpp"
#include "recorded_conversation.hpp"
#include "sim/elzab_printer.hpp"

namespace {

using fuzz::Action;
using sim::FaultAction;

fiscal::DriverBuilder builder(const fuzz::JobChoice& choice) {
  return [shared = choice.network_link](device::DeviceLinkPtr link) -> fiscal::DriverPtr {
    return std::make_unique<elzab::ElzabDriver>(std::move(link), shared, fuzz::instant_waits());
  };
}

std::string seed(Action action, std::uint8_t options = 0, sim::ElzabState state = {},
                 std::vector<sim::Fault> faults = {}) {
  return fuzz::recorded_seed<sim::ElzabWire>(fuzz::choice_bytes(action, options, 100), builder,
                                             std::move(state), std::move(faults));
}

// The printer reached over the network, where other tills may share it.
std::string shared_seed(Action action, sim::ElzabState state) {
  std::string choice = fuzz::choice_bytes(action, 0, 100);
  choice[0] = static_cast<char>(choice[0] | fuzz::kNetworkLink);
  return fuzz::recorded_seed<sim::ElzabWire>(choice, builder, std::move(state));
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  sim::ElzabState slow_report;
  slow_report.report_delay = 2;
  sim::ElzabState older;
  older.online = false;
  older.code_page = "";
  sim::ElzabState open_receipt;
  open_receipt.receipt_open = true;
  open_receipt.nonfiscal_open = true;
  sim::ElzabState printed_since;
  printed_since.receipt_counter = 101;
  return {
      seed(Action::Status),
      seed(Action::Status, 0, older),
      seed(Action::Drawer),
      seed(Action::Nonfiscal),
      seed(Action::Nonfiscal, 0, open_receipt),
      seed(Action::DailyReport, 0, slow_report),
      seed(Action::Receipt),
      seed(Action::Receipt, fuzz::kDiscount | fuzz::kChange | fuzz::kCashier | fuzz::kTwoLines),
      seed(Action::Receipt, fuzz::kCard | fuzz::kBuyerNip | fuzz::kNoOrderId, older),
      seed(Action::Receipt, 0, open_receipt),
      seed(Action::Receipt, 0, {}, {{"LCL", 1, 3, FaultAction::Busy}}),
      seed(Action::Receipt, 0, {}, {{"LIT", 1, 1, FaultAction::PaperOut}}),
      seed(Action::Receipt, 0, {}, {{"LBP", 1, 1, FaultAction::Refuse, "464", "suma"}}),
      seed(Action::Receipt, 0, {}, {{"LOR", 1, 1, FaultAction::Transmission, "SE"}}),
      seed(Action::Receipt, 0, {}, {{"LCL", 1, 1, FaultAction::DropAfter}}),
      seed(Action::Receipt, 0, {}, {{"", 3, 1, FaultAction::Noise}, {"", 5, 1, FaultAction::StaleReply}}),
      seed(Action::ReceiptAfterCounterMark),
      seed(Action::ReceiptAfterCounterMark, fuzz::kChecked, printed_since),
      shared_seed(Action::ReceiptAfterCounterMark, printed_since),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_job(fuzz::text(data, size), builder);
  return 0;
}
