#pragma once
// The payments of a receipt as printers take them: the forms they know by name, and the
// page's payments summed per form, cash first, with the change in the cash.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/fiscal/job.hpp"

namespace fiscal {

// The payment forms printers know by name; any other form a page sends is Other.
enum class PaymentForm { Cash, Card, Voucher, Transfer, Mobile, Other };

// "cash", "card", "voucher", "transfer", "mobile", "other".
std::span<const std::string_view> texts_of(PaymentForm);

// The form a page's payment text names, exactly (case-sensitive); Other for any other text.
PaymentForm payment_form(std::string_view text);

struct NormalizedPayment {
  PaymentForm form = PaymentForm::Other;
  std::int64_t amount = 0;
  bool operator==(const NormalizedPayment&) const = default;
};

// Orders a "cash" entry before every other; all others are equal.
bool cash_first(const NormalizedPayment& a, const NormalizedPayment& b);

// Payments summed per form (unknown forms as "other") in order of first appearance, cash
// first; a positive change is added to cash, since the printer prints the cash handed over.
std::vector<NormalizedPayment> normalize_payments(const std::vector<Payment>& payments, std::int64_t change);

}  // namespace fiscal
