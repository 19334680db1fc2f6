#include "bridge/fiscal/posnet_driver.hpp"

#include <memory>
#include <utility>

namespace fiscal {
namespace {

class PosnetDriver final : public Driver {
 public:
  explicit PosnetDriver(posnet::PosnetSession session) : session_(std::move(session)) {}

  FiscalResult<PrinterInfo> device_info() override { return session_.device_info(); }

  // Posnet has no status request of its own: the mechanism state tells paper out, and the
  // transaction flag an open receipt.
  FiscalResult<PrinterStatus> status() override {
    const auto state = session_.printer_state();
    if (!state) return fail(state.error());
    const auto open = session_.transaction_open();
    if (!open) return fail(open.error());
    PrinterStatus status;
    status.receipt_open = *open;
    status.paper_out = *state == 4 || *state == 5;
    return status;
  }

  FiscalResult<void> open_drawer() override { return session_.open_drawer(); }

  FiscalResult<void> print_nonfiscal(const std::vector<std::string>&) override {
    return fail(FiscalError(FiscalError::Kind::Unsupported,
                            "POSNET printers only print predefined non-fiscal forms"));
  }

  FiscalResult<std::uint32_t> daily_report(std::chrono::nanoseconds timeout) override {
    return session_.daily_report(timeout);
  }

  FiscalResult<PrintedReceipt> print_receipt(const Receipt& receipt, const Job& job) override {
    return session_.print_receipt(receipt, job);
  }

  // Posnet finds its receipt by the counter and the closing token alone.
  FiscalResult<std::optional<PrintedReceipt>> check_last_receipt(const ReceiptMark& mark,
                                                                 const std::optional<std::string>&) override {
    return session_.check_last_receipt(mark);
  }

  ReceiptMark mark() const override { return session_.mark(); }
  bool closing_accepted() const override { return session_.closing_accepted(); }

 private:
  posnet::PosnetSession session_;
};

}  // namespace

FiscalResult<DriverPtr> connect_posnet(const LinkOpener& opener, const posnet::Waits& waits) {
  auto link = opener();
  if (!link) return fail(FiscalError::from_io(link.error()));
  return std::make_unique<PosnetDriver>(posnet::PosnetSession(std::move(*link), waits));
}

}  // namespace fiscal
