#pragma once
// What every driver checks before it opens a receipt: the receipt's VAT rates against the
// printer's, and its sums: the lines add up to its total and its payments can be summed.

#include <cstdint>
#include <optional>
#include <vector>

#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "common/result.hpp"

namespace fiscal {

// The sum of the lines' totals; none when it leaves i64 (amounts come from the page).
std::optional<std::int64_t> lines_total(const std::vector<Line>& lines);

// Whether every sum normalize_payments forms (per form, with the change) stays inside i64,
// so that the printed payments are the page's and not clamped ones.
bool payments_fit(const Receipt& receipt);

// The sum of the receipt's lines, checked before anything is printed: the receipt has lines,
// they add up to its total, and its payments can be summed; otherwise TotalsMismatch
// "receipt lines".
Result<std::int64_t, FiscalError> receipt_total(const Receipt& receipt);

// The receipt's total once it passed check_vat_rates against the printer's rates and
// receipt_total: what every driver checks before it opens a receipt.
Result<std::int64_t, FiscalError> checked_total(const PrinterInfo& printer, const Receipt& receipt,
                                                const Job& job);

}  // namespace fiscal
