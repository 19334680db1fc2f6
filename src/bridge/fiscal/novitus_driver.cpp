#include "bridge/fiscal/novitus_driver.hpp"

#include <memory>
#include <utility>

namespace fiscal {
namespace {

class NovitusXmlDriver final : public Driver {
 public:
  explicit NovitusXmlDriver(novitus::NovitusDriver driver) : driver_(std::move(driver)) {}

  FiscalResult<PrinterInfo> device_info() override { return driver_.device_info(); }
  FiscalResult<PrinterStatus> status() override { return driver_.probe(); }
  FiscalResult<void> open_drawer() override { return driver_.open_drawer(); }

  FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) override {
    return driver_.print_nonfiscal(lines);
  }

  FiscalResult<std::uint32_t> daily_report(std::chrono::nanoseconds timeout) override {
    return driver_.daily_report(timeout);
  }

  FiscalResult<PrintedReceipt> print_receipt(const Receipt& receipt, const Job& job) override {
    return driver_.print_receipt(receipt, job);
  }

  // The order's id, which the printer keeps with each receipt, tells this receipt from others.
  FiscalResult<std::optional<PrintedReceipt>> check_last_receipt(
      const ReceiptMark& mark, const std::optional<std::string>& order_id) override {
    return driver_.check_last_receipt(mark, order_id);
  }

  ReceiptMark mark() const override { return driver_.mark(); }
  // The closing packet has no answer of its own: the close is read from the printer's last
  // transaction, and a reply that cannot be read whole is already uncertain.
  bool closing_accepted() const override { return false; }

 private:
  novitus::NovitusDriver driver_;
};

}  // namespace

FiscalResult<DriverPtr> connect_novitus_xml(const LinkOpener& opener, const novitus::Waits& waits) {
  auto link = opener();
  if (!link) return fail(FiscalError::from_io(link.error()));
  return std::make_unique<NovitusXmlDriver>(novitus::NovitusDriver(std::move(*link), waits));
}

}  // namespace fiscal
