// The sums checked before a receipt is opened: lines and payments that leave i64 are no sum.

#include "bridge/fiscal/receipt_checks.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace {

TEST(ReceiptSums, OverflowIsNoSum) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const auto sold = [](std::int64_t total) { return fiscal::Line{"x", "1", total, total, 0, total, "A"}; };
  EXPECT_EQ(fiscal::lines_total({}), 0);
  EXPECT_EQ(fiscal::lines_total({sold(700), sold(-50)}), 650);
  EXPECT_EQ(fiscal::lines_total({sold(kMax), sold(-1), sold(1)}), kMax);
  EXPECT_EQ(fiscal::lines_total({sold(kMax), sold(1)}), std::nullopt);
  EXPECT_EQ(fiscal::lines_total({sold(kMin), sold(-1)}), std::nullopt);

  fiscal::Receipt receipt;
  receipt.payments = {{"cash", kMax - 10}, {"card", 10}};
  EXPECT_TRUE(fiscal::payments_fit(receipt));
  receipt.change = 1;
  EXPECT_FALSE(fiscal::payments_fit(receipt));
  receipt.change = -5;  // no change is given, so none is added
  EXPECT_TRUE(fiscal::payments_fit(receipt));
  receipt.payments = {{"cash", kMin}};
  EXPECT_FALSE(fiscal::payments_fit(receipt));
  receipt.payments = {{"cash", kMax}, {"card", -1}};  // judged by magnitudes, to stay simple
  EXPECT_FALSE(fiscal::payments_fit(receipt));
}

}  // namespace
