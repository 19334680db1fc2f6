#include "bridge/fiscal/receipt_checks.hpp"

#include <limits>

#include "bridge/fiscal/vat_rates.hpp"

namespace fiscal {

std::optional<std::int64_t> lines_total(const std::vector<Line>& lines) {
  std::int64_t sum = 0;
  for (const Line& line : lines) {
    if (__builtin_add_overflow(sum, line.total, &sum)) return std::nullopt;
  }
  return sum;
}

bool payments_fit(const Receipt& receipt) {
  // Every partial sum is bounded by the magnitudes added together.
  std::int64_t magnitude = receipt.change > 0 ? receipt.change : 0;
  for (const Payment& payment : receipt.payments) {
    if (payment.amount == std::numeric_limits<std::int64_t>::min()) return false;
    const std::int64_t size = payment.amount < 0 ? -payment.amount : payment.amount;
    if (__builtin_add_overflow(magnitude, size, &magnitude)) return false;
  }
  return true;
}

Result<std::int64_t, FiscalError> receipt_total(const Receipt& receipt) {
  const auto total = lines_total(receipt.lines);
  if (receipt.lines.empty() || !total || *total != receipt.total || !payments_fit(receipt)) {
    return fail(FiscalError(FiscalError::Kind::TotalsMismatch, "receipt lines"));
  }
  return *total;
}

Result<std::int64_t, FiscalError> checked_total(const PrinterInfo& printer, const Receipt& receipt,
                                                const Job& job) {
  if (auto rates = check_vat_rates(printer.rates, receipt.lines, job.rates); !rates)
    return fail(rates.error());
  return receipt_total(receipt);
}

}  // namespace fiscal
