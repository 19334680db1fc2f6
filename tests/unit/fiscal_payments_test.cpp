// Payment forms by name, and payments summed per form with cash first and the change in cash.

#include "bridge/fiscal/payments.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/enum_texts.hpp"

namespace {

using fiscal::NormalizedPayment;
using Form = fiscal::PaymentForm;

TEST(NormalizePayments, SumsPerFormWithCashFirstAndChangeInCash) {
  struct Case {
    std::vector<fiscal::Payment> payments;
    std::int64_t change;
    std::vector<NormalizedPayment> expected;
  };
  const Case cases[] = {
      {{{"card", 50}, {"cash", 30}, {"gift", 10}, {"cash", 20}, {"voucher", 5}},
       15,
       {{Form::Cash, 65}, {Form::Card, 50}, {Form::Other, 10}, {Form::Voucher, 5}}},
      {{{"card", 100}}, 20, {{Form::Cash, 20}, {Form::Card, 100}}},
      {{{"card", 100}}, 0, {{Form::Card, 100}}},
      {{{"card", 100}}, -5, {{Form::Card, 100}}},
      {{}, 0, {}},
      {{{"Cash", 10}, {"mobile", 0}, {"transfer", -3}, {"bon", 2}},
       0,
       {{Form::Other, 12}, {Form::Mobile, 0}, {Form::Transfer, -3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fiscal::normalize_payments(c.payments, c.change), c.expected);
}

TEST(NormalizePayments, CashFirstOrdersOnlyCash) {
  EXPECT_TRUE(fiscal::cash_first({Form::Cash, 1}, {Form::Card, 1}));
  EXPECT_FALSE(fiscal::cash_first({Form::Card, 1}, {Form::Cash, 1}));
  EXPECT_FALSE(fiscal::cash_first({Form::Card, 1}, {Form::Other, 1}));
  EXPECT_FALSE(fiscal::cash_first({Form::Cash, 1}, {Form::Cash, 2}));
}

TEST(PaymentForms, KnownByTheirExactNames) {
  for (const Form form : {Form::Cash, Form::Card, Form::Voucher, Form::Transfer, Form::Mobile}) {
    EXPECT_EQ(fiscal::payment_form(enums::text_of(form)), form) << enums::text_of(form);
  }
  EXPECT_EQ(enums::text_of(Form::Other), "other");
  for (const char* text : {"Cash", "cash ", "gift", "other", ""})
    EXPECT_EQ(fiscal::payment_form(text), Form::Other) << text;
}

}  // namespace
