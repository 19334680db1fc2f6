#include "bridge/fiscal/elzab_driver.hpp"

#include <memory>
#include <utility>

namespace fiscal {
namespace {

class ElzabJobDriver final : public Driver {
 public:
  explicit ElzabJobDriver(elzab::ElzabDriver driver) : driver_(std::move(driver)) {}

  // The code page stays with the driver; the job only reports the printer's information.
  FiscalResult<PrinterInfo> device_info() override {
    auto info = driver_.device_info();
    if (!info) return fail(info.error());
    return static_cast<PrinterInfo>(*info);
  }

  FiscalResult<PrinterStatus> status() override { return driver_.status(); }

  FiscalResult<void> open_drawer() override {
    if (auto opened = driver_.request("LDO", driver_.waits.timeout); !opened) return fail(opened.error());
    return {};
  }

  FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) override {
    return driver_.print_nonfiscal(lines);
  }

  FiscalResult<std::uint32_t> daily_report(std::chrono::nanoseconds timeout) override {
    return driver_.daily_report(timeout);
  }

  FiscalResult<PrintedReceipt> print_receipt(const Receipt& receipt, const Job& job) override {
    return driver_.print_receipt(receipt, job);
  }

  FiscalResult<std::optional<PrintedReceipt>> check_last_receipt(
      const ReceiptMark& mark, const std::optional<std::string>& order_id) override {
    return driver_.check_last_receipt(mark, order_id);
  }

  // The printer's receipt number before the receipt is all an Elzab mark holds.
  ReceiptMark mark() const override {
    if (const auto number = driver_.mark()) return {ReceiptMark::kCounterTag, 0, *number};
    return {};
  }

  bool closing_accepted() const override { return driver_.closing_accepted(); }

 private:
  elzab::ElzabDriver driver_;
};

}  // namespace

FiscalResult<DriverPtr> connect_elzab(const LinkOpener& opener, bool network_link,
                                      const elzab::Waits& waits) {
  auto link = opener();
  if (!link) return fail(FiscalError::from_io(link.error()));
  return std::make_unique<ElzabJobDriver>(elzab::ElzabDriver(std::move(*link), network_link, waits));
}

}  // namespace fiscal
