#include "bridge/fiscal/payments.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "common/enum_texts.hpp"

namespace fiscal {
namespace {

// Amounts come from the page; keep a sum far beyond any real receipt from wrapping around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::span<const std::string_view> texts_of(PaymentForm) {
  static constexpr auto kForms =
      std::to_array<std::string_view>({"cash", "card", "voucher", "transfer", "mobile", "other"});
  static_assert(kForms.size() == static_cast<std::size_t>(PaymentForm::Other) + 1);
  return kForms;
}

PaymentForm payment_form(std::string_view text) {
  return enums::from_text<PaymentForm>(text).value_or(PaymentForm::Other);
}

bool cash_first(const NormalizedPayment& a, const NormalizedPayment& b) {
  return a.form == PaymentForm::Cash && b.form != PaymentForm::Cash;
}

std::vector<NormalizedPayment> normalize_payments(const std::vector<Payment>& payments, std::int64_t change) {
  std::vector<NormalizedPayment> sums;
  for (const Payment& payment : payments) {
    const PaymentForm form = payment_form(payment.form);
    const auto same = std::find_if(sums.begin(), sums.end(), [&](const auto& p) { return p.form == form; });
    if (same == sums.end()) {
      sums.push_back({form, payment.amount});
    } else {
      same->amount = saturating_add(same->amount, payment.amount);
    }
  }
  std::stable_sort(sums.begin(), sums.end(), cash_first);
  if (change > 0) {
    if (!sums.empty() && sums.front().form == PaymentForm::Cash) {
      sums.front().amount = saturating_add(sums.front().amount, change);
    } else {
      sums.insert(sums.begin(), {PaymentForm::Cash, change});
    }
  }
  return sums;
}

}  // namespace fiscal
